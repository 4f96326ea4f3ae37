#!/bin/sh
# pm.sh - package-manager helper of the Corvane Tools guest-tools package.
#
# The text-mode installer runs it from the package root, as
#   ./installer/pm.sh check_guest_tools 2>&1
#   ./installer/pm.sh download_guest_tools 2>&1
# and writes all it prints to its log. Every command this script runs is
# printed ("+ command"), with its output and its exit status.
#
# check_guest_tools     exit 0 when gcc, make and the headers of the running
#                       kernel (uname -r) are all present; otherwise the mask
#                       below (never 0). One line per component found/missing.
# download_guest_tools  installs what is missing, non-interactively, with the
#                       distribution's package manager, then checks again:
#                         0     everything is in place now
#                         123   another package manager holds the package
#                               database (busy: the installer asks the user to
#                               Retry; this script never waits on a lock)
#                         124   no known package manager (apt-get with dpkg,
#                               dnf, yum, zypper) found
#                         1..7  bit mask of what is still missing:
#                               1 gcc, 2 make, 4 kernel headers
# Anything else on the command line: usage, exit 64.
#
# TEST SEAM: CVN_PM_ROOT (empty or unset in real use) is put in front of every
# absolute file-system path this script examines: lock and pid files,
# /lib/modules, /usr/src, /boot, /etc/os-release. The tests in tests/pm point
# it at a fake root. Process ids are not prefixed: they are those of the
# running system (/proc is read as it is).
#
# POSIX sh; keep it clean under "shellcheck -s sh".

LC_ALL=C
export LC_ALL # messages of the package managers are matched in English

ROOT=${CVN_PM_ROOT:-}
ROOT=${ROOT%/}

MASK_GCC=1
MASK_MAKE=2
MASK_HEADERS=4
EXIT_BUSY=123
EXIT_NO_PM=124
EXIT_USAGE=64

say() {
	printf 'pm.sh: %s\n' "$*"
}

usage() {
	say "usage: pm.sh check_guest_tools | download_guest_tools"
}

# show_args ARG...: the arguments, quoted where needed, for the log.
show_args() {
	shown=
	for arg in "$@"; do
		case $arg in
		*\'*) arg="\"$arg\"" ;;
		'' | *[!A-Za-z0-9_./:=+,@%-]*) arg="'$arg'" ;;
		esac
		shown="$shown${shown:+ }$arg"
	done
	printf '%s' "$shown"
}

# --- running commands ------------------------------------------------------

work=
trap 'if [ -n "$work" ]; then rm -rf -- "$work"; fi' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

make_work() {
	work=$(mktemp -d "${TMPDIR:-/tmp}/cvn-pm.XXXXXX" 2>/dev/null) && return 0
	work=${TMPDIR:-/tmp}/cvn-pm.$$
	if ! (umask 077 && mkdir -- "$work") 2>/dev/null; then
		say "note: no temporary directory; command output is not kept for analysis"
		work=
	fi
}

# query CMD ARG...: runs a short command, prints it, its output and its
# status; the output is left in $qout. Returns the command's status.
query() {
	say "+ $(show_args "$@")"
	qout=$("$@" </dev/null 2>&1)
	qrc=$?
	if [ -n "$qout" ]; then
		printf '%s\n' "$qout"
	fi
	say "exit status $qrc"
	return "$qrc"
}

# run CMD ARG...: runs a package-manager command with no terminal input,
# its output going to the log as it comes and kept in $work/out (read by
# lock_failure). Returns the command's status.
run() {
	say "+ $(show_args "$@")"
	if [ -n "$work" ]; then
		: >"$work/out"
		: >"$work/rc"
		{
			"$@" </dev/null 2>&1
			echo "$?" >"$work/rc"
		} | tee "$work/out"
		rrc=
		read -r rrc <"$work/rc" 2>/dev/null
		case $rrc in '' | *[!0-9]*) rrc=127 ;; esac
	else
		"$@" </dev/null 2>&1
		rrc=$?
	fi
	say "exit status $rrc"
	return "$rrc"
}

have() {
	command -v "$1" >/dev/null 2>&1
}

# --- what is there ----------------------------------------------------------

NL='
'
rel=
running_release() {
	rel=
	if query uname -r; then
		rel=${qout%%"$NL"*}
	fi
	if [ -n "$rel" ]; then
		say "running kernel: $rel"
	else
		say "running kernel: unknown (uname -r gave nothing)"
	fi
}

# headers_dir: prints the header directory of the running kernel; 1 if none.
headers_dir() {
	[ -n "$rel" ] || return 1
	for dir in "$ROOT/lib/modules/$rel/build" "$ROOT/usr/lib/modules/$rel/build" \
		"$ROOT/usr/src/linux-headers-$rel" "$ROOT/usr/src/kernels/$rel"; do
		if [ -d "$dir/include" ] || [ -f "$dir/Makefile" ]; then
			printf '%s\n' "$dir"
			return 0
		fi
	done
	return 1
}

# missing_mask: prints the mask of the components missing now (no log).
missing_mask() {
	mask=0
	have gcc || mask=$((mask | MASK_GCC))
	have make || mask=$((mask | MASK_MAKE))
	headers_dir >/dev/null || mask=$((mask | MASK_HEADERS))
	echo "$mask"
}

# report: one line per component, sets $missing to the mask.
report() {
	missing=0
	for tool in gcc make; do
		if path=$(command -v "$tool" 2>/dev/null); then
			say "found: $tool ($path)"
		else
			say "missing: $tool"
			if [ "$tool" = gcc ]; then
				missing=$((missing | MASK_GCC))
			else
				missing=$((missing | MASK_MAKE))
			fi
		fi
	done
	if dir=$(headers_dir); then
		say "found: kernel headers for $rel ($dir)"
	elif [ -n "$rel" ]; then
		say "missing: kernel headers for $rel (none of $ROOT/lib/modules/$rel/build," \
			"$ROOT/usr/src/linux-headers-$rel, $ROOT/usr/src/kernels/$rel)"
		missing=$((missing | MASK_HEADERS))
	else
		say "missing: kernel headers (the running kernel's release is unknown)"
		missing=$((missing | MASK_HEADERS))
	fi
}

# installed_kernels: the releases of the kernels installed, one a line.
installed_kernels() {
	for file in "$ROOT"/boot/vmlinuz-* "$ROOT"/boot/vmlinux-* "$ROOT"/boot/Image-* \
		"$ROOT"/boot/zImage-* "$ROOT"/boot/uImage-*; do
		[ -e "$file" ] || continue
		release=${file##*/}
		release=${release#*-}
		release=${release%.gz}
		case $release in
		*rescue*) ;;
		[0-9]*) printf '%s\n' "$release" ;;
		esac
	done
	for file in "$ROOT"/lib/modules/*/vmlinuz "$ROOT"/usr/lib/modules/*/vmlinuz \
		"$ROOT"/lib/modules/*/vmlinux "$ROOT"/usr/lib/modules/*/vmlinux; do
		[ -e "$file" ] || continue
		release=${file%/*}
		release=${release##*/}
		case $release in
		[0-9]*) printf '%s\n' "$release" ;;
		esac
	done
}

# newest_kernel: prints the newest installed release of the running kernel's
# flavour when it is newer than the running one; nothing otherwise.
# The flavour is what follows a "+" (Fedora, RHEL 8+: +debug, +rt, +64k),
# a final ".debug" (RHEL 7), or the trailing "-word" parts that start with a
# letter (Debian -amd64, -cloud-amd64; Ubuntu -generic; SUSE -default).
# What remains is compared like rpm does: runs of digits as numbers, runs of
# letters as strings, a number above letters, the longer one above its prefix.
newest_kernel() {
	installed_kernels | awk -v running="$rel" '
	function split_flavour(r,    i) {
		if ((i = index(r, "+")) > 0) { base = substr(r, 1, i - 1); return substr(r, i) }
		if (r ~ /\.debug$/) { base = substr(r, 1, length(r) - 6); return ".debug" }
		base = r; f = ""
		while (match(base, /-[A-Za-z][^-]*$/)) {
			f = substr(base, RSTART) f
			base = substr(base, 1, RSTART - 1)
		}
		return f
	}
	function tokens(s, t,    n) {
		n = 0
		while (s != "") {
			if (match(s, /^[0-9]+/) || match(s, /^[A-Za-z]+/)) {
				t[++n] = substr(s, 1, RLENGTH); s = substr(s, RLENGTH + 1)
			} else s = substr(s, 2)
		}
		return n
	}
	function vercmp(a, b,    ta, tb, na, nb, i, x, y, xd, yd) {
		na = tokens(a, ta); nb = tokens(b, tb)
		for (i = 1; i <= na && i <= nb; i++) {
			x = ta[i]; y = tb[i]
			xd = (x ~ /^[0-9]/); yd = (y ~ /^[0-9]/)
			if (xd != yd) return xd ? 1 : -1
			if (xd) {
				sub(/^0+/, "", x); sub(/^0+/, "", y)
				if (length(x) != length(y)) return length(x) < length(y) ? -1 : 1
			}
			if (x != y) return x < y ? -1 : 1
		}
		return na < nb ? -1 : (na > nb ? 1 : 0)
	}
	BEGIN { want = split_flavour(running); rbase = base; newest = ""; nbase = rbase }
	{
		if (split_flavour($0) != want) next
		if (vercmp(base, nbase) > 0) { newest = $0; nbase = base }
	}
	END { if (newest != "") print newest }'
}

# kernel_notice: says so when the running kernel is not the newest installed
# (and leaves that newest release in $newest).
newest=
kernel_notice() {
	[ -n "$rel" ] || return 0
	installed=$(installed_kernels | sort -u | tr '\n' ' ')
	say "kernels installed: ${installed:-none found under $ROOT/boot or $ROOT/lib/modules}"
	newest=$(newest_kernel)
	if [ -n "$newest" ]; then
		say "notice: the running kernel $rel is not the newest one installed ($newest);" \
			"the headers of an older kernel are often no longer to be had:" \
			"reboot into the newest kernel first, then run the installation again"
	fi
}

# --- package managers -------------------------------------------------------

os_release_is_suse() {
	for file in "$ROOT/etc/os-release" "$ROOT/usr/lib/os-release"; do
		[ -r "$file" ] || continue
		while IFS= read -r line || [ -n "$line" ]; do
			case $line in
			ID=* | ID_LIKE=*)
				case $line in *suse* | *sles* | *SUSE* | *SLES*) return 0 ;; esac
				;;
			esac
		done <"$file"
		return 1
	done
	return 1
}

pm=
family=
detect_pm() {
	pm=
	if have apt-get; then
		if have dpkg; then
			pm=apt-get
		else
			say "note: apt-get found without dpkg (not a Debian-style system): not used"
		fi
	fi
	if [ -z "$pm" ] && have zypper && os_release_is_suse; then
		pm=zypper
	fi
	if [ -z "$pm" ]; then
		for candidate in dnf yum zypper; do
			if have "$candidate"; then
				pm=$candidate
				break
			fi
		done
	fi
	case $pm in
	apt-get) family=debian ;;
	zypper) family=suse ;;
	dnf | yum) if os_release_is_suse; then family=suse; else family=redhat; fi ;;
	*) family= ;;
	esac
	if [ -n "$pm" ]; then
		say "package manager: $pm ($(command -v "$pm")), package names of $family"
	fi
}

dnf_major=4
detect_dnf() {
	dnf_major=4
	if query dnf --version; then
		case ${qout%%"$NL"*} in
		dnf5* | 5.*) dnf_major=5 ;;
		esac
	fi
	say "dnf major version: $dnf_major"
}

# header_package: sets $hdr_pkg to the package (or zypper capability) of
# the running kernel's headers; empty when the release is unknown.
hdr_pkg=
header_package() {
	hdr_pkg=
	[ -n "$rel" ] || return 0
	case $family in
	debian) hdr_pkg=linux-headers-$rel ;;
	redhat)
		case $rel in
		*+*) hdr_pkg=kernel-${rel#*+}-devel-${rel%%+*} ;;   # 6.5.6-300.fc39.x86_64+debug
		*.debug) hdr_pkg=kernel-debug-devel-${rel%.debug} ;; # 3.10.0-1160.el7.x86_64.debug
		*uek.* | *uek) hdr_pkg=kernel-uek-devel-$rel ;;      # Oracle Linux UEK
		*.rt[0-9]*) hdr_pkg=kernel-rt-devel-$rel ;;          # 4.18.0-305.rt7.72.el8.x86_64
		*) hdr_pkg=kernel-devel-$rel ;;
		esac
		;;
	suse)
		# 5.14.21-150500.55.39-default comes from kernel-default
		# 5.14.21-150500.55.39.1: the devel package of that very version.
		flavour=${rel##*-}
		case $flavour in [A-Za-z]*) ;; *) flavour=default ;; esac
		base=${rel%-"$flavour"}
		if have rpm && query rpm -q --qf '%{VERSION}-%{RELEASE}\n' "kernel-$flavour"; then
			for vr in $qout; do
				if [ "${vr%.*}" = "$base" ] || [ "$vr" = "$base" ]; then
					hdr_pkg=kernel-$flavour-devel=$vr
					break
				fi
			done
		fi
		if [ -z "$hdr_pkg" ]; then
			hdr_pkg=kernel-$flavour-devel
			say "note: no installed kernel-$flavour matches $rel; asking for kernel-$flavour-devel" \
				"without a version, which brings the newest one"
		fi
		;;
	esac
	say "kernel headers package for $rel: $hdr_pkg"
}

# --- locks ------------------------------------------------------------------

# canonical FILE: the path with its directories' symlinks resolved, as the
# holder's /proc/PID/fd link shows it.
canonical() {
	dir=$(cd -P -- "${1%/*}" 2>/dev/null && pwd -P) || return 1
	printf '%s/%s\n' "$dir" "${1##*/}"
}

pid_alive() {
	case $1 in '' | *[!0-9]*) return 1 ;; esac
	[ "$1" -ne "$$" ] || return 1
	kill -0 "$1" 2>/dev/null || [ -d "/proc/$1" ]
}

proc_name() {
	name=
	read -r name <"/proc/$1/comm" 2>/dev/null
	printf '%s' "${name:-?}"
}

# open_by_process FILE...: prints "PID FILE" for every process that has one of
# the (existing) files open; the lock files are kept open while locked
# (dpkg, apt, rpm, libdnf5 and libzypp take fcntl locks on open files).
open_by_process() {
	wanted=
	for file in "$@"; do
		[ -e "$file" ] || continue
		canon=$(canonical "$file") || continue
		wanted="$wanted$canon
"
	done
	[ -n "$wanted" ] || return 0
	# shellcheck disable=SC2012 # ls -l is the portable way to read the links
	ls -l /proc/[0-9]*/fd 2>/dev/null | CVN_WANTED=$wanted awk '
	BEGIN { n = split(ENVIRON["CVN_WANTED"], want, "\n"); pid = "?" }
	/^\/proc\/[0-9]+\/fd:$/ { pid = $0; sub(/^\/proc\//, "", pid); sub(/\/fd:$/, "", pid); next }
	{
		i = index($0, " -> "); if (!i) next
		target = substr($0, i + 4)
		for (k = 1; k <= n; k++) if (want[k] != "" && target == want[k]) print pid, target
	}'
}

APT_LOCKS="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"
# rpm 4 (both places of its database), dnf 5 transaction lock, dnf 4 pid files,
# yum's pid file, libzypp's pid file (kept open and locked by its holder too).
RPM_LOCKS="/var/lib/rpm/.rpm.lock /usr/lib/sysimage/rpm/.rpm.lock /run/dnf/rpmtransaction.lock"
RPM_PIDFILES="/var/lib/dnf/rpmdb_lock.pid /var/cache/dnf/metadata_lock.pid /var/cache/dnf/download_lock.pid
/var/run/yum.pid /run/yum.pid /run/zypp.pid /var/run/zypp.pid"

# lock_held: 0 (and says by whom) when another package manager holds the
# package database now. Non-blocking: it only looks at files and processes.
lock_held() {
	if [ "$family" = debian ]; then
		open_files=$APT_LOCKS
		pid_files=
	else
		open_files="$RPM_LOCKS $RPM_PIDFILES"
		pid_files=$RPM_PIDFILES
	fi
	set --
	for file in $open_files; do
		set -- "$@" "$ROOT$file"
	done
	say "checking the locks of the package database: $open_files"
	holders=$(open_by_process "$@")
	if [ -n "$holders" ]; then
		printf '%s\n' "$holders" | while read -r pid file; do
			say "busy: $file is held by process $pid ($(proc_name "$pid"))"
		done
		return 0
	fi
	for file in $pid_files; do
		file=$ROOT$file
		[ -f "$file" ] || continue
		pid=
		read -r pid <"$file" 2>/dev/null || :
		if pid_alive "$pid"; then
			say "busy: $file names process $pid ($(proc_name "$pid")), which is running"
			return 0
		fi
		say "stale: $file names process ${pid:-(none)}, which is not running"
	done
	return 1
}

# lock_failure STATUS: 0 when the last command run failed because another
# package manager holds the lock (its output is in $work/out).
lock_failure() {
	out=
	if [ -n "$work" ] && [ -f "$work/out" ]; then
		out=$(cat "$work/out")
	fi
	case $pm in
	apt-get)
		# apt exits 100 for every error: read its message.
		[ "$1" -eq 100 ] || return 1
		case $out in *"Permission denied"* | *"are you root"*) return 1 ;; esac
		case $out in *"Could not get lock"* | *"is another process using it"*) return 0 ;; esac
		;;
	dnf | yum)
		# exit_on_lock makes dnf 4 and yum exit 200; dnf 5 says so.
		[ "$1" -eq 200 ] && return 0
		case $out in
		*"Failed to obtain rpm transaction lock"* | *"already locked by"* | \
			*"another copy is running as pid"* | *"holding the yum lock"*) return 0 ;;
		esac
		;;
	zypper)
		# ZYPPER_EXIT_ZYPP_LOCKED
		[ "$1" -eq 7 ] && return 0
		case $out in *"System management is locked"*) return 0 ;; esac
		;;
	esac
	return 1
}

busy_exit() {
	say "result: busy: another package manager holds the package database;" \
		"let it finish, then Retry (exit $EXIT_BUSY)"
	exit "$EXIT_BUSY"
}

# pm_install PACKAGE...: one non-interactive install; exits 123 on a lock.
pm_install() {
	case $pm in
	apt-get)
		run env DEBIAN_FRONTEND=noninteractive DEBCONF_NONINTERACTIVE_SEEN=true \
			APT_LISTCHANGES_FRONTEND=none NEEDRESTART_SUSPEND=1 UCF_FORCE_CONFFOLD=1 \
			apt-get -y -q -o DPkg::Lock::Timeout=0 \
			-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
			install "$@"
		;;
	dnf)
		if [ "$dnf_major" -ge 5 ]; then
			run dnf -y install "$@"
		else
			run dnf -y --setopt=exit_on_lock=True install "$@"
		fi
		;;
	yum) run yum -y --setopt=exit_on_lock=1 install "$@" ;;
	zypper)
		run env ZYPP_LOCK_TIMEOUT=0 zypper --non-interactive install \
			--auto-agree-with-licenses "$@"
		;;
	esac
	status=$?
	if [ "$status" -ne 0 ] && lock_failure "$status"; then
		busy_exit
	fi
	return "$status"
}

# package_of MASK-BIT: the package of one component.
package_of() {
	case $1 in
	"$MASK_GCC") printf '%s\n' gcc ;;
	"$MASK_MAKE") printf '%s\n' make ;;
	"$MASK_HEADERS") printf '%s\n' "$hdr_pkg" ;;
	esac
}

# --- commands ---------------------------------------------------------------

check_guest_tools() {
	running_release
	kernel_notice
	report
	if [ "$missing" -eq 0 ]; then
		say "result: gcc, make and the kernel headers are all present (exit 0)"
	else
		say "result: missing (exit $missing; 1 gcc, 2 make, 4 kernel headers)"
	fi
	exit "$missing"
}

download_guest_tools() {
	running_release
	kernel_notice
	report
	if [ "$missing" -eq 0 ]; then
		say "result: nothing to install: all present (exit 0)"
		exit 0
	fi

	detect_pm
	if [ -z "$pm" ]; then
		say "result: no known package manager found (apt-get with dpkg, dnf, yum, zypper)" \
			"(exit $EXIT_NO_PM)"
		exit "$EXIT_NO_PM"
	fi
	if lock_held; then
		busy_exit
	fi
	[ "$pm" = dnf ] && detect_dnf
	if [ $((missing & MASK_HEADERS)) -ne 0 ]; then
		header_package
	fi

	set --
	for bit in "$MASK_GCC" "$MASK_MAKE" "$MASK_HEADERS"; do
		[ $((missing & bit)) -ne 0 ] || continue
		package=$(package_of "$bit")
		if [ -n "$package" ]; then
			set -- "$@" "$package"
		else
			say "note: no package to ask for: the running kernel's release is unknown"
		fi
	done
	say "installing: $*"

	make_work
	if [ "$pm" = apt-get ]; then
		if ! run apt-get -q -o DPkg::Lock::Timeout=0 update; then
			lock_failure "$rrc" && busy_exit
			say "note: apt-get update failed; going on with the package lists as they are"
		fi
	fi
	if [ "$#" -gt 0 ] && ! pm_install "$@" && [ "$#" -gt 1 ]; then
		# One package the manager cannot have makes it refuse them all:
		# ask for what is still missing one at a time.
		now=$(missing_mask)
		for bit in "$MASK_GCC" "$MASK_MAKE" "$MASK_HEADERS"; do
			[ $((now & bit)) -ne 0 ] || continue
			package=$(package_of "$bit")
			[ -n "$package" ] || continue
			say "trying $package alone"
			pm_install "$package"
		done
	fi

	say "checking again"
	report
	if [ "$missing" -eq 0 ]; then
		say "result: gcc, make and the kernel headers are in place now (exit 0)"
		exit 0
	fi
	if [ -n "$newest" ] && [ $((missing & MASK_HEADERS)) -ne 0 ]; then
		say "notice: reboot into the newest kernel ($newest) first, then run the installation again"
	fi
	say "result: still missing (exit $missing; 1 gcc, 2 make, 4 kernel headers)"
	exit "$missing"
}

case ${1-} in
check_guest_tools) check_guest_tools ;;
download_guest_tools) download_guest_tools ;;
-h | --help)
	usage
	exit 0
	;;
*)
	usage
	exit "$EXIT_USAGE"
	;;
esac
