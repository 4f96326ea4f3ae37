# Shared set-up of the pkgscripts/pm.sh tests (bats 1.8).
# shellcheck disable=SC2034,SC2154 # used by the .bats files; set by bats' run
#
# Each run of pm.sh happens in a "world" ($W) of its own, with
#   PATH=$W/bin:<stubs of the manager>:<tools>
#   $W/bin    what the stubs "install" (gcc, make), and extra stubs of a test
#   stubs-M   links to stubs/pm-stub named as manager M's commands, and uname
#   tools-S   links to exactly the real tools pm.sh and the stub use, and sh
#             (shell S). Nothing else is on PATH, so a missing stub can never
#             fall through to a real apt-get, dnf, yum, zypper or rpm.
#   $W/root   the fake root (CVN_PM_ROOT): lock files, headers, /boot
#   $W/calls  one line per stub call (see stubs/pm-stub)
#   $W/installed  one line per package a stub "installed"
# stubs-M and tools-S are made once per test file, in $BATS_FILE_TMPDIR.
# pm.sh runs under "env -i": no variable of the caller leaks into it.

PM_SH="$BATS_TEST_DIRNAME/../../pkgscripts/pm.sh"
PM_STUB="$BATS_TEST_DIRNAME/stubs/pm-stub"
ENV_BIN=$(command -v env)

# The real tools pm.sh needs (besides its shell), and the stub's mkdir, chmod,
# sleep. No mktemp, tee or rm: pm.sh keeps no temporary files.
PM_TOOLS=(env cat ls awk sort tr timeout date mkdir chmod sleep setsid)
# The walk of the kernel's build tree (pm.sh's tree_findings).
PM_TOOLS+=(find stat readlink)

# The managers of the shared cases, and the shells pm.sh runs under
# (/bin/sh is dash on Debian and Ubuntu, bash on Fedora, RHEL and SUSE).
MANAGERS=(apt dnf4 dnf5 yum zypper)
SHELLS=(dash)
command -v bash >/dev/null && SHELLS+=(bash)

HOLDERS=()

# the commands of each manager's stub directory
manager_commands() {
	case $1 in
	apt) echo apt-get apt-cache dpkg ;;
	dnf4 | dnf5) echo dnf rpm ;;
	yum) echo yum rpm ;;
	zypper) echo zypper rpm ;;
	none) ;;
	*) echo "world: unknown manager $1" >&2; return 1 ;;
	esac
}

# shared_dirs MANAGER SHELL: $STUBS and $TOOLS for them, made once.
shared_dirs() {
	STUBS=$BATS_FILE_TMPDIR/stubs-$1
	TOOLS=$BATS_FILE_TMPDIR/tools-$2
	local n
	if [ ! -d "$STUBS" ]; then
		mkdir -p "$STUBS.new"
		for n in uname $(manager_commands "$1"); do
			ln -s "$PM_STUB" "$STUBS.new/$n"
		done
		mv "$STUBS.new" "$STUBS"
	fi
	if [ ! -d "$TOOLS" ]; then
		mkdir -p "$TOOLS.new"
		for n in "${PM_TOOLS[@]}"; do
			ln -s "$(command -v "$n")" "$TOOLS.new/$n"
		done
		ln -s "$(command -v "$2")" "$TOOLS.new/sh"
		mv "$TOOLS.new" "$TOOLS"
	fi
}

WORLDS=0

# world MANAGER [SHELL]: a fresh world with that manager's stubs and a
# typical running kernel of its distribution; nothing installed yet.
world() {
	MGR=$1
	SH_NAME=${2:-dash}
	shared_dirs "$MGR" "$SH_NAME"
	WORLDS=$((WORLDS + 1))
	W=$BATS_TEST_TMPDIR/world$WORLDS
	mkdir -p "$W/bin" "$W/root" "$W/tmp"
	: >"$W/calls"
	: >"$W/installed"
	FAIL='' LOCKED='' UPDATE_FAIL='' DNFV='' RPMK='' HDR='' AT=''
	ARCHIVE='' NET='' HANG='' HANG_TERM='' SLOW=''
	# more variables for pm.sh (NAME=VALUE), after and over the usual ones
	PM_ENV=()
	case $MGR in
	apt)
		REL=6.1.0-18-amd64 HDR=linux-headers-6.1.0-18-amd64 AT=linux-headers
		;;
	dnf4)
		REL=6.5.6-300.fc39.x86_64 HDR=kernel-devel-6.5.6-300.fc39.x86_64 AT=kernels
		DNFV=4.18.2
		;;
	dnf5)
		REL=6.11.4-301.fc41.x86_64 HDR=kernel-devel-6.11.4-301.fc41.x86_64 AT=kernels
		DNFV="dnf5 version 5.2.6.2"
		;;
	yum)
		REL=3.10.0-1160.119.1.el7.x86_64 HDR=kernel-devel-3.10.0-1160.119.1.el7.x86_64 AT=kernels
		;;
	zypper)
		REL=5.14.21-150500.55.39-default AT=build
		HDR=kernel-default-devel=5.14.21-150500.55.39.1
		RPMK="5.14.21-150500.55.28.1 5.14.21-150500.55.39.1"
		os_release 'ID="sles"' 'ID_LIKE="suse"'
		;;
	none)
		REL=6.1.0-18-amd64
		;;
	esac
}

# stub COMMAND...: more stub commands in this world.
stub() {
	local n
	for n in "$@"; do
		ln -s "$PM_STUB" "$W/bin/$n"
	done
}

os_release() {
	mkdir -p "$W/root/etc"
	printf '%s\n' "$@" >"$W/root/etc/os-release"
}

# give gcc|make|headers...: the component is already there.
give() {
	local c
	for c in "$@"; do
		case $c in
		gcc | make)
			printf '#!/bin/sh\nexit 0\n' >"$W/bin/$c"
			chmod +x "$W/bin/$c"
			;;
		headers) headers_at build-include ;;
		*) echo "give: what is $c?" >&2; return 1 ;;
		esac
	done
}

# headers_at LAYOUT: the running kernel's headers, laid out one way.
headers_at() {
	case $1 in
	build-include) mkdir -p "$W/root/lib/modules/$REL/build/include" ;;
	build-makefile) mkdir -p "$W/root/lib/modules/$REL/build" && : >"$W/root/lib/modules/$REL/build/Makefile" ;;
	usr-lib-build) mkdir -p "$W/root/usr/lib/modules/$REL/build/include" ;;
	linux-headers) mkdir -p "$W/root/usr/src/linux-headers-$REL" && : >"$W/root/usr/src/linux-headers-$REL/Makefile" ;;
	kernels) mkdir -p "$W/root/usr/src/kernels/$REL/include" ;;
	*) echo "headers_at: what is $1?" >&2; return 1 ;;
	esac
}

# pm_command: $PM_CMD, pm.sh run in the world under env -i.
pm_command() {
	PM_CMD=("$ENV_BIN" -i PATH="$W/bin:$STUBS:$TOOLS" TMPDIR="$W/tmp" CVN_PM_ROOT="$W/root"
		STUB_LOG="$W/calls" STUB_BIN="$W/bin" STUB_UNAME_R="$REL"
		STUB_HEADER_PKG="$HDR" STUB_HEADERS_AT="$AT" STUB_FAIL="$FAIL"
		STUB_LOCKED="$LOCKED" STUB_UPDATE_FAIL="$UPDATE_FAIL"
		STUB_DNF_VERSION="$DNFV" STUB_RPM_KERNELS="$RPMK"
		STUB_INSTALLED="$W/installed" STUB_ARCHIVE="$ARCHIVE" STUB_NET="$NET"
		STUB_HANG="$HANG" STUB_HANG_TERM="$HANG_TERM" STUB_PIDS="$W/pids"
		STUB_SLOW="$SLOW" STUB_HELD="$W/held"
		"${PM_ENV[@]}" "$TOOLS/sh" "$PM_SH")
}

# pm_run COMMAND: runs pm.sh in the world; $status, $output as bats sets them,
# $CALLS the stub calls so far, $INSTALLED what the stubs installed.
pm_run() {
	pm_command
	run "${PM_CMD[@]}" "$@"
	CALLS=
	IFS= read -r -d '' CALLS <"$W/calls" || :
	INSTALLED=$(tr '\n' ' ' <"$W/installed")
	# Every tool pm.sh calls must be on its PATH: no "sh: 1: foo: not found".
	if [[ $output == *": not found"* || $output == *"command not found"* ]]; then
		fail "a command was not found"
	fi
	# It leaves nothing in its TMPDIR.
	local left
	left=$(shopt -s nullglob dotglob; echo "$W"/tmp/*)
	[ -z "$left" ] || fail "left in TMPDIR: $left"
}

# pm_start COMMAND: starts pm.sh in the background, its output in $W/out,
# its pid in $PM_PID.
pm_start() {
	pm_command
	"${PM_CMD[@]}" "$@" >"$W/out" 2>&1 3>&- &
	PM_PID=$!
}

# wait_out TEXT: waits (5 s at most) until pm.sh's output in $W/out has TEXT.
wait_out() {
	local i
	for ((i = 0; i < 500; i++)); do
		[[ $(cat "$W/out") == *"$1"* ]] && return 0
		sleep 0.01
	done
	output=$(cat "$W/out")
	fail "no output line contains: $1"
}

fail() {
	{
		echo "FAILED [$MGR under $SH_NAME, kernel $REL]: $*"
		echo "--- exit status: $status; output of pm.sh:"
		printf '%s\n' "$output"
		echo "--- calls:"
		printf '%s' "$CALLS"
	} >&2
	return 1
}

expect_status() {
	[ "$status" -eq "$1" ] || fail "exit status $status, expected $1${2:+ ($2)}"
}

# expect_out TEXT: some line of the output contains TEXT.
expect_out() {
	[[ $output == *"$1"* ]] || fail "no output line contains: $1"
}

expect_no_out() {
	[[ $output != *"$1"* ]] || fail "an output line contains: $1"
}

# expect_call LINE: the stubs were called exactly so; LINE without the
# " [environment]" part matches any environment.
expect_call() {
	local nl=$'\n'
	if [[ $1 == *" ["*"]" ]]; then
		[[ $nl$CALLS == *"$nl$1$nl"* ]] || fail "no call: $1"
	else
		[[ $nl$CALLS == *"$nl$1 ["* ]] || fail "no call: $1"
	fi
}

# expect_calls N REGEX: N stub calls match the extended regular expression.
expect_calls() {
	local n=0 line
	while IFS= read -r line; do
		[[ $line =~ $2 ]] && n=$((n + 1))
	done <<<"$CALLS"
	[ "$n" -eq "$1" ] || fail "$n calls match '$2', expected $1"
}

# install_call [held] PACKAGE...: the exact install call pm.sh must make for
# $MGR: the download-only call, or (held) the install proper that follows
# it; dnf 4 and yum take a Red Hat header package (a NEVRA) with
# install-nevra, names with install-n.
install_call() {
	local word=install-n dl=1
	if [ "$1" = held ]; then
		dl=
		shift
	fi
	[[ $* == "$HDR" && $HDR == kernel-*devel-[0-9]* ]] && word=install-nevra
	local apt='' dnf='' zyp=''
	[ -z "$dl" ] || apt='--download-only ' dnf='--downloadonly ' zyp='--download-only '
	case $MGR in
	apt) echo "apt-get -y -q -o DPkg::Lock::Timeout=0 -o APT::Cmd::Pattern-Only=1 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold ${apt}install $* [DEBIAN_FRONTEND=noninteractive ZYPP_LOCK_TIMEOUT= LC_ALL=C LANGUAGE=]" ;;
	dnf4) echo "dnf -y --setopt=exit_on_lock=True --setopt=timeout=30 $dnf$word $* [DEBIAN_FRONTEND= ZYPP_LOCK_TIMEOUT= LC_ALL=C LANGUAGE=]" ;;
	dnf5) echo "dnf -y --setopt=timeout=30 ${dnf}install $* [DEBIAN_FRONTEND= ZYPP_LOCK_TIMEOUT= LC_ALL=C LANGUAGE=]" ;;
	yum) echo "yum -y --setopt=exit_on_lock=1 --setopt=timeout=30 $dnf$word $* [DEBIAN_FRONTEND= ZYPP_LOCK_TIMEOUT= LC_ALL=C LANGUAGE=]" ;;
	zypper) echo "zypper --non-interactive install ${zyp}--auto-agree-with-licenses --name $* [DEBIAN_FRONTEND= ZYPP_LOCK_TIMEOUT=0 LC_ALL=C LANGUAGE=]" ;;
	esac
}

# INSTALL_RE: an install of any manager (its download-only call, which each
# install makes first), in the calls file; HELD_RE: an install proper.
INSTALL_RE=" --download-?only install(-n|-nevra)? | install --download-only "
HELD_RE="(=--force-confold| -y| --setopt=timeout=30) install(-n|-nevra)? | install --auto-agree"

# expect_installs PACKAGE...: pm.sh asked for these packages in the fewest
# calls $MGR can take them in (dnf 4 and yum: the header NEVRA alone), each
# a download then the install proper, and made no other install call.
expect_installs() {
	local names=() p n=0
	for p in "$@"; do
		if [[ $MGR == dnf4 || $MGR == yum ]] && [[ $p == "$HDR" && $HDR == kernel-*devel-[0-9]* ]]; then
			expect_call "$(install_call "$p")"
			expect_call "$(install_call held "$p")"
			n=$((n + 1))
		else
			names+=("$p")
		fi
	done
	if [ "${#names[@]}" -gt 0 ]; then
		expect_call "$(install_call "${names[@]}")"
		expect_call "$(install_call held "${names[@]}")"
		n=$((n + 1))
	fi
	expect_calls "$n" "$INSTALL_RE"
	expect_calls "$n" "$HELD_RE"
}

# lock_fixtures: how each lock of $MGR's family is held, "open:PATH" (a
# process keeps the file open, as dpkg, apt, rpm, libdnf5, libzypp do while
# locked) or "pid:PATH" (the file names a running process: dnf 4, yum, zypp).
lock_fixtures() {
	case $MGR in
	apt) echo open:/var/lib/dpkg/lock-frontend open:/var/lib/dpkg/lock open:/var/lib/apt/lists/lock open:/var/cache/apt/archives/lock ;;
	dnf4) echo pid:/var/lib/dnf/rpmdb_lock.pid pid:/var/cache/dnf/metadata_lock.pid open:/var/lib/rpm/.rpm.lock ;;
	dnf5) echo open:/run/dnf/rpmtransaction.lock open:/usr/lib/sysimage/rpm/.rpm.lock ;;
	yum) echo pid:/var/run/yum.pid pid:/run/yum.pid open:/var/lib/rpm/.rpm.lock ;;
	zypper) echo pid:/run/zypp.pid open:/run/zypp.pid open:/usr/lib/sysimage/rpm/.rpm.lock ;;
	esac
}

# hold FIXTURE: a background process holds that lock of the fake root.
hold() {
	local how=${1%%:*} file=$W/root${1#*:} ready
	mkdir -p "${file%/*}"
	case $how in
	open)
		: >>"$file"
		ready=$W/ready.$RANDOM
		# the holder keeps the file open and locked (flock on its open file)
		sh -c 'exec 9>>"$1"; flock -n 9 || exit 1; : >"$2"; exec sleep 30' sh "$file" "$ready" \
			</dev/null >/dev/null 2>&1 3>&- &
		HOLDERS+=("$!")
		local i
		for ((i = 0; i < 500; i++)); do
			[ -e "$ready" ] && return 0
			sleep 0.01
		done
		echo "hold: the holder of $file did not start" >&2
		return 1
		;;
	pid)
		sleep 30 >/dev/null 2>&1 3>&- &
		HOLDERS+=("$!")
		printf '%s\n' "$!" >"$file"
		;;
	zombie)
		# a child that ends once its parent has become a sleep, which never
		# reaps it (no command may run in between: the shell would reap it)
		local zpid=$W/zombie.$RANDOM i state
		sh -c 'sleep 0.1 & echo "$!" >"$1"; exec sleep 30' sh "$zpid" \
			</dev/null >/dev/null 2>&1 3>&- &
		HOLDERS+=("$!")
		for ((i = 0; i < 500; i++)); do
			if [ -e "$zpid" ]; then
				state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$(cat "$zpid")/stat" 2>/dev/null)
				if [ "$state" = Z ]; then
					cat "$zpid" >"$file"
					return 0
				fi
			fi
			sleep 0.01
		done
		echo "hold: no zombie for $file" >&2
		return 1
		;;
	esac
}

release_holders() {
	local pid
	for pid in "${HOLDERS[@]}"; do
		kill "$pid" 2>/dev/null || :
		wait "$pid" 2>/dev/null || :
	done
	HOLDERS=()
}

# stub_gone: the processes of a hanging stub (it and its child) have ended.
stub_gone() {
	local pid i
	[ -s "$W/pids" ] || fail "no hanging stub ran"
	while read -r pid; do
		for ((i = 0; i < 300; i++)); do
			kill -0 "$pid" 2>/dev/null || break
			[ "$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
			sleep 0.01
		done
		kill -0 "$pid" 2>/dev/null && [ "$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$pid/stat" 2>/dev/null)" != Z ] &&
			fail "process $pid of the stub still runs"
	done <"$W/pids"
	return 0
}

teardown() {
	release_holders
	# a hanging stub that a failed test left behind: its pids, if they are
	# still the stub's (the stub, or its "sleep 600")
	local pid cmd
	if [ -n "${W:-}" ] && [ -s "$W/pids" ]; then
		while read -r pid; do
			cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
			[[ $cmd == *"$BATS_FILE_TMPDIR/stubs-"* || $cmd == "sleep 600 " ]] || continue
			kill -KILL "$pid" 2>/dev/null || :
		done <"$W/pids"
	fi
}
