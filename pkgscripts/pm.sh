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
#                       A build tree that another user could change (its
#                       owner or mode, or those of a directory above it or
#                       of where it leads) is no headers: the line says why.
# download_guest_tools  installs what is missing, non-interactively, with the
#                       distribution's package manager, then checks again:
#                         0     everything is in place now
#                         123   another package manager holds the package
#                               database (busy: the installer asks the user to
#                               Retry; this script never waits on a lock). A
#                               lock file that names no process is no holder.
#                         124   no known package manager (apt-get with dpkg,
#                               dnf, yum, zypper) found
#                       When it installs anything, it asks for dkms too
#                       (optional: no bit of the mask, no part of the result)
#                       where the distribution has it.
#                         1..7  bit mask of what is still missing:
#                               1 gcc, 2 make, 4 kernel headers; a line names
#                               the cause when a timed-out call, a repository,
#                               the network or a malformed lock file stopped it
# Anything else on the command line: usage, exit 64. Ended by SIGHUP, SIGINT
# or SIGTERM: 129, 130, 143.
#
# A signal never cuts the package manager's transaction. Each install is two
# calls: the download (apt-get --download-only; dnf, yum --downloadonly;
# zypper --download-only), which a signal ends at once with all its
# processes, then the install proper (apt-get install again, which finds
# what the download fetched in its cache and fetches nothing), which is held: it runs in a session of its own with SIGHUP,
# SIGINT, SIGTERM and SIGPIPE ignored (apt-get, dpkg and their scripts
# inherit that; the rpm managers, under their time limit, inherit SIGPIPE's,
# and the others are timeout's, which only that limit uses), its output
# through a relay in that session that keeps reading when its own reader is
# gone, so that neither a lost reader nor a signal to this script's process
# group reaches dpkg or rpm mid-way. A
# signal that comes meanwhile is noted; once the call has ended this script
# exits with that signal's status (129, 130, 143) and asks for nothing more.
#
# Every package name handed to a manager is taken as that exact name, never
# as a pattern (the header package's name comes from uname -r). Every call of
# a manager that may fetch is time-limited (CALL_LIMIT below, the managers'
# own network timeouts besides); a call that runs out is ended with all its
# processes, and so is a running call when this script is ended by a signal.
# The held install proper of apt-get fetches nothing and has no limit:
# stopping dpkg at a limit would leave the very damage the hold prevents
# (a maintainer script gets /dev/null as input and no terminal, so it cannot
# wait for an answer). dnf's, yum's and zypper's install proper may still
# fetch what the download left (it is their normal install call), so it
# keeps CALL_LIMIT.
#
# TEST SEAMS, unset in real use:
#   CVN_PM_ROOT        put in front of every absolute file-system path this
#                      script examines: lock and pid files, /lib/modules,
#                      /usr/src, /boot, /etc/os-release. The tests in tests/pm
#                      point it at a fake root. Process ids are not prefixed:
#                      they are those of the running system (/proc is read as
#                      it is).
#   CVN_PM_CALL_LIMIT  seconds: a shorter limit per manager call than the
#                      default; a longer one or anything else is ignored.
#
# POSIX sh; keep it clean under "shellcheck -s sh".

# The managers' messages are matched in English. The Python ones (dnf 4, yum)
# take LANGUAGE before LC_ALL, so it goes.
LC_ALL=C
export LC_ALL
unset LANGUAGE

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

# The limit of one package-manager call, in seconds, and the time it then has
# to end on SIGTERM before it is killed. Downloads that still move are not
# cut by the managers' own network timeouts (NET_TIMEOUT: a stall of that
# long fails them); CALL_LIMIT bounds what they do not cover (a server that
# accepts and never answers, a manager with no timeout of its own).
CALL_LIMIT=300
case ${CVN_PM_CALL_LIMIT:-} in
'' | *[!0-9]* | 0*) ;;
*) [ "${#CVN_PM_CALL_LIMIT}" -le 4 ] && [ "$CVN_PM_CALL_LIMIT" -lt "$CALL_LIMIT" ] &&
	CALL_LIMIT=$CVN_PM_CALL_LIMIT ;;
esac
KILL_GRACE=30
[ "$CALL_LIMIT" -ge "$KILL_GRACE" ] || KILL_GRACE=$CALL_LIMIT
# short local queries (uname, rpm -q, dnf --version, apt-cache)
QUERY_LIMIT=60
[ "$CALL_LIMIT" -ge "$QUERY_LIMIT" ] || QUERY_LIMIT=$CALL_LIMIT
NET_TIMEOUT=30

bound=
if command -v timeout >/dev/null 2>&1; then
	bound=timeout
fi

# bounded LIMIT CMD ARG...: runs the command under the time limit, in a
# process group of its own (timeout's), which is ended as a whole when the
# limit runs out. Sets $btimed to 1 when it did. Returns its status.
bounded() {
	blimit=$1
	shift
	btimed=
	if [ -z "$bound" ]; then
		"$@"
		return
	fi
	bstart=$(date +%s)
	timeout -k "$KILL_GRACE" "$blimit" "$@"
	bstatus=$?
	case $bstatus in
	124) btimed=1 ;;
	137) [ $(($(date +%s) - bstart)) -lt "$blimit" ] || btimed=1 ;;
	esac
	return "$bstatus"
}

# The signals end the running call too: timeout's process group is not ours,
# so neither a signal to this script nor one to the terminal's group reaches
# the manager by itself.
# shellcheck disable=SC2317 # called by the traps
on_signal() {
	stop_calls
	exit "$1"
}
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# stop_calls: ends this script's descendants: each process group that a
# timeout of ours leads, and the processes of our own group.
# shellcheck disable=SC2317
stop_calls() {
	own=
	read -r own <"/proc/$$/stat" 2>/dev/null || return 0
	own=${own##*) }
	# shellcheck disable=SC2086 # the fields of /proc/PID/stat after the name
	set -- $own
	own=$3
	# shellcheck disable=SC2046 # pids and groups are numbers
	set -- $(cat /proc/[0-9]*/stat 2>/dev/null | awk -v top="$$" -v own="$own" '
	{
		pid = $1 + 0; s = $0; sub(/^.*\) /, "", s); split(s, f, " ")
		parent[pid] = f[2] + 0; group[pid] = f[3] + 0
		name = $0; sub(/^[0-9]+ \(/, "", name); sub(/\) [^)]*$/, "", name); comm[pid] = name
	}
	END {
		for (p in parent) {
			q = p + 0
			while (q in parent && q != top && q > 1) q = parent[q]
			if (q != top || p + 0 == top) continue
			if (group[p] == p + 0 && comm[p] == "timeout") print "-" p
			else if (group[p] == own) print p
		}
	}')
	[ "$#" -gt 0 ] || return 0
	kill -s TERM -- "$@" 2>/dev/null
	return 0
}

# query CMD ARG...: runs a short command, prints it, its output and its
# status; the output is left in $qout. Returns the command's status.
query() {
	say "+ $(show_args "$@")"
	qout=$(bounded "$QUERY_LIMIT" "$@" </dev/null 2>&1)
	qrc=$?
	if [ -n "$qout" ]; then
		printf '%s\n' "$qout"
	fi
	say "exit status $qrc"
	if [ "$qrc" -eq 124 ] && [ -n "$bound" ]; then
		say "timed out: $1 did not finish within $QUERY_LIMIT s and was ended"
	fi
	return "$qrc"
}

# How a manager's call ended, as read_output tells it (its return value).
CALL_OK=0
CALL_FAILED=1
CALL_BUSY=2
CALL_LOCKFILE=3
CALL_NETWORK=4
CALL_TIMEOUT=5
CALL_NOMATCH=6

# The writer's last line in the pipe to read_output: this text, the status,
# and 1 when the limit ran out.
MARK="@@pm.sh-status-$$@@"

# note_line LINE: what a line of the manager's output tells (into $seen).
note_line() {
	case $1 in
	*"Could not get lock"* | *"is another process using it"* | \
		*"Failed to obtain rpm transaction lock"* | *"already locked by"* | \
		*"another copy is running as pid"* | *"holding the yum lock"* | \
		*"can't create transaction lock"* | *"System management is locked"*)
		seen="$seen lock" ;;
	*"Permission denied"* | *"are you root"*)
		seen="$seen denied" ;;
	*"Malformed lock file found: "*)
		seen="$seen lockfile"
		lockfile=${1#*Malformed lock file found: }
		lockfile=${lockfile%.}
		;;
	*"Failed to fetch"* | *"Unable to fetch some archives"* | *"Temporary failure resolving"* | \
		*"Could not resolve"* | *"Could not connect to"* | *"Failed to connect to"* | \
		*"Connection timed out"* | *"Network is unreachable"* | *"Curl error"* | \
		*"Librepo error"* | *"Failed to download"* | *"Cannot download"* | \
		*"Cannot retrieve repository metadata"* | *"Could not retrieve mirrorlist"* | \
		*"Cannot find a valid baseurl"* | *"Download (curl) error"* | \
		*"Problem retrieving"* | *"Timeout exceeded when accessing"*)
		seen="$seen network" ;;
	*"Unable to locate package"* | *"Couldn't find any package by"* | *"has no installation candidate"* | \
		*"No match for argument"* | *"No package "*" available"* | *"No provider of"*)
		seen="$seen nomatch" ;;
	esac
}

# read_output NAME: reads a call's output from the pipe, passing each line on
# as it comes; ends at the writer's status line (not at the end of the pipe,
# which a process the manager started may keep open), says the status and
# what it means, and returns the CALL_ class. Nothing is kept but what the
# lines told, so it needs no temporary file.
read_output() {
	seen=
	lockfile=
	rstatus=
	rtimed=
	while IFS= read -r line || [ -n "$line" ]; do
		case $line in
		*"$MARK"*)
			text=${line%%"$MARK"*}
			rstatus=${line##*"$MARK"}
			rtimed=${rstatus#* }
			rstatus=${rstatus%% *}
			if [ -n "$text" ]; then
				printf '%s\n' "$text"
				note_line "$text"
			fi
			break
			;;
		esac
		printf '%s\n' "$line"
		note_line "$line"
	done
	if [ -z "$rstatus" ]; then
		say "exit status unknown: the call was ended"
		return "$CALL_FAILED"
	fi
	say "exit status $rstatus"
	[ "$rstatus" -ne 0 ] || return "$CALL_OK"
	if [ "$rtimed" = 1 ]; then
		say "timed out: $1 did not finish within $CALL_LIMIT s; it was ended with all its processes"
		return "$CALL_TIMEOUT"
	fi
	case " $seen " in *" lockfile "*)
		say "not busy: $lockfile is a malformed lock file: it names no process, so no" \
			"package manager holds it, and $1 stops at it every time." \
			"Make sure that no dnf or yum is running, then remove $lockfile" \
			"(or run: systemd-tmpfiles --remove dnf.conf) and run the installation again"
		return "$CALL_LOCKFILE"
		;;
	esac
	case $pm in
	apt-get)
		# apt exits 100 for every error: its message tells a lock
		if [ "$rstatus" -eq 100 ]; then
			case " $seen " in
			*" denied "*) ;;
			*" lock "*) return "$CALL_BUSY" ;;
			esac
		fi
		;;
	dnf | yum)
		# exit_on_lock makes dnf 4 exit 200 (and a malformed lock file, above)
		[ "$rstatus" -eq 200 ] && return "$CALL_BUSY"
		case " $seen " in *" lock "*) return "$CALL_BUSY" ;; esac
		;;
	zypper)
		# ZYPPER_EXIT_ZYPP_LOCKED; rpm's own lock gives ZYPPER_EXIT_ERR_COMMIT (8)
		[ "$rstatus" -eq 7 ] && return "$CALL_BUSY"
		case " $seen " in *" lock "*) return "$CALL_BUSY" ;; esac
		;;
	esac
	case " $seen " in *" network "*)
		say "the repository or the network failed (see the messages above)"
		return "$CALL_NETWORK"
		;;
	esac
	case " $seen " in *" nomatch "*) return "$CALL_NOMATCH" ;; esac
	return "$CALL_FAILED"
}

# run CMD ARG...: runs a package-manager call under the time limit with no
# terminal input, its output going to the log as it comes. Returns the
# CALL_ class (read_output).
run() {
	say "+ $(show_args "$@")"
	{
		# This shell stays until the call ends, so that stop_calls finds the
		# call's timeout among this script's descendants.
		trap : HUP INT TERM
		bounded "$CALL_LIMIT" "$@" </dev/null 2>&1
		printf '%s%s %s\n' "$MARK" "$?" "${btimed:-0}"
	} | read_output "$pm" &
	wait "$!"
}

# The held call, run in a session of its own as
#   sh -c "$HOLD" sh MARK LIMIT GRACE CMD ARG...
# with the signals ignored (see the top). LIMIT 0: no time limit. The relay
# (the while loop) passes the call's lines on and, once a write fails (its
# reader is gone; SIGPIPE is ignored), drops them but keeps reading: the
# call never meets a full or a broken pipe.
# shellcheck disable=SC2016 # expanded by that shell
HOLD='mark=$1 limit=$2 grace=$3
shift 3
{
	timed=0
	if [ "$limit" -gt 0 ]; then
		start=$(date +%s)
		timeout -k "$grace" "$limit" "$@" </dev/null 2>&1
		status=$?
		case $status in
		124) timed=1 ;;
		137) [ $(($(date +%s) - start)) -lt "$limit" ] || timed=1 ;;
		esac
	else
		"$@" </dev/null 2>&1
		status=$?
	fi
	printf "%s%s %s\n" "$mark" "$status" "$timed"
} | {
	gone=
	while IFS= read -r line || [ -n "$line" ]; do
		[ -n "$gone" ] || printf "%s\n" "$line" 2>/dev/null || gone=1
	done
}'

# held LIMIT CMD ARG...: runs a call that enters the package manager's
# transaction, held (see the top): LIMIT is CALL_LIMIT or 0 (none). A
# signal that comes meanwhile is noted, and this script exits with its
# status once the call has ended. Returns the CALL_ class (read_output).
held() {
	hlimit=$1
	shift
	[ -n "$bound" ] || hlimit=0
	say "+ $(show_args "$@")"
	say "held: a signal waits until this call has ended"
	caught=
	woke=
	trap 'caught=129 woke=1' HUP
	trap 'caught=130 woke=1' INT
	trap 'caught=143 woke=1' TERM
	{
		trap '' HUP INT TERM PIPE
		if have setsid; then
			exec setsid sh -c "$HOLD" sh "$MARK" "$hlimit" "$KILL_GRACE" "$@"
		fi
		# Said, not silent: the call then shares this script's process group,
		# and a signal sent to that whole group reaches it.
		say "note: no setsid: the call runs in this script's process group"
		exec sh -c "$HOLD" sh "$MARK" "$hlimit" "$KILL_GRACE" "$@"
	} | {
		# the reader too: it must not go before the call's last line
		trap '' HUP INT TERM PIPE
		read_output "$pm"
	} &
	hpid=$!
	while :; do
		woke=
		wait "$hpid"
		hclass=$?
		[ -n "$woke" ] || break
		# a signal cut the wait short; the call's end is waited for again
		if ! kill -0 "$hpid" 2>/dev/null; then
			wait "$hpid" 2>/dev/null && hclass=0 || hclass=$?
			break
		fi
	done
	trap 'on_signal 129' HUP
	trap 'on_signal 130' INT
	trap 'on_signal 143' TERM
	if [ -n "$caught" ]; then
		# the installer that sent it may be gone with the output's reader
		trap '' PIPE
		say "a signal came while the call ran: it was let finish; asking for nothing more (exit $caught)"
		exit "$caught"
	fi
	return "$hclass"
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

# header_places: the places of the running kernel's build tree, for messages.
header_places() {
	printf '%s' "$ROOT/lib/modules/$rel/build, $ROOT/usr/lib/modules/$rel/build, $ROOT/usr/src/linux-headers-$rel, $ROOT/usr/src/kernels/$rel"
}

# The install script runs make as root in the build tree: one that another
# user can change is no headers. The walk, tree_findings, is the install
# script's own, build_tree.sh beside this script (in installer/ in the
# package).
case $0 in
*/*) PARTS=${0%/*} ;;
*) PARTS=. ;;
esac

# part_refused FILE: why the part FILE may not be sourced as root, nothing
# when it may: it must be a regular file of root's that group and others
# cannot write, in a directory of root's that they cannot write either
# (unless it is sticky).
part_refused() {
	if [ -L "$1" ] || [ ! -f "$1" ]; then
		printf '%s\n' "it is missing, or not a regular file"
		return
	fi
	for _p in "$1" "${1%/*}"; do
		# shellcheck disable=SC2046 # three words: owner, mode and octal mode
		set -- "$1" $(stat -L -c '%u %A %a' -- "$_p" 2>/dev/null)
		if [ -z "${4:-}" ]; then
			printf '%s\n' "$_p cannot be examined"
		elif [ "$2" != 0 ]; then
			printf '%s\n' "$_p belongs to the user with id $2, not to root"
		else
			case $3 in
			?????-??-? | d*[tT]) continue ;;
			*) printf '%s\n' "$_p can be changed by users other than root (mode $(printf '%04d' "$4"))" ;;
			esac
		fi
		return
	done
}
why=$(part_refused "$PARTS/build_tree.sh")
if [ -n "$why" ]; then
	say "not running $PARTS/build_tree.sh, a part of this script: $why"
	exit 126
fi
# (build_tree.sh is linted on its own.)
# shellcheck source=/dev/null
. "$PARTS/build_tree.sh"

# headers_dir: prints the header directory of the running kernel; 1 if none;
# 2 when the first one found is not root's alone, with a line of what
# tree_findings found first after its name.
headers_dir() {
	[ -n "$rel" ] || return 1
	for dir in "$ROOT/lib/modules/$rel/build" "$ROOT/usr/lib/modules/$rel/build" \
		"$ROOT/usr/src/linux-headers-$rel" "$ROOT/usr/src/kernels/$rel"; do
		if [ -d "$dir/include" ] || [ -f "$dir/Makefile" ]; then
			printf '%s\n' "$dir"
			tree_found=$(tree_findings "$dir")
			[ -n "$tree_found" ] || return 0
			printf '%s\n' "${tree_found%%"$NL"*}"
			return 2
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
	refused_tree=
	dir=$(headers_dir)
	case $?/$rel in
	0/*) say "found: kernel headers for $rel ($dir)" ;;
	2/*)
		refused_tree=${dir%%"$NL"*}
		say "missing: kernel headers for $rel (the build tree $refused_tree is not used:" \
			"it is not root's alone: ${dir#*"$NL"})"
		say "notice: install the distribution's headers of Linux $rel, or make the tree root's alone"
		missing=$((missing | MASK_HEADERS))
		;;
	*/?*)
		say "missing: kernel headers for $rel (none of $(header_places))"
		missing=$((missing | MASK_HEADERS))
		;;
	*)
		say "missing: kernel headers (the running kernel's release is unknown)"
		missing=$((missing | MASK_HEADERS))
		;;
	esac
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
# letter (Debian -amd64, -cloud-arm64; Ubuntu -generic; SUSE -default) or
# are a page size (the arm64 kernels' SUSE -64kb, Ubuntu -generic-64k).
# What remains is compared like rpm does: runs of digits as numbers, runs of
# letters as strings, a number above letters, the longer one above its prefix.
newest_kernel() {
	installed_kernels | awk -v running="$rel" '
	function split_flavour(r,    i) {
		if ((i = index(r, "+")) > 0) { base = substr(r, 1, i - 1); return substr(r, i) }
		if (r ~ /\.debug$/) { base = substr(r, 1, length(r) - 6); return ".debug" }
		base = r; f = ""
		while (match(base, /-([A-Za-z][^-]*|[0-9]+[A-Za-z]+)$/)) {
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
		# (-64kb: the arm64 kernel with 64 KiB pages, kernel-64kb)
		flavour=${rel##*-}
		case $flavour in
		[A-Za-z]*) ;;
		*[!0-9A-Za-z]* | *[0-9]) flavour=default ;;
		[0-9]*) ;;
		*) flavour=default ;;
		esac
		base=${rel%-"$flavour"}
		if exact_name "kernel-$flavour" && have rpm &&
			query rpm -q --qf '%{VERSION}-%{RELEASE}\n' "kernel-$flavour"; then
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

# exact_name REQUEST: 0 when REQUEST can be read by the managers of $family only as
# that very package: made of the characters that the family's package names
# and versions have, so that no manager reads it as a pattern, a glob, an
# option, a file, a group, a module or a relation.
exact_name() {
	case $family in
	debian)
		# Debian policy: [a-z0-9][a-z0-9+.-]+
		case $1 in
		[a-z0-9]?*) case $1 in *[!a-z0-9+.-]*) return 1 ;; esac ;;
		*) return 1 ;;
		esac
		;;
	*)
		# rpm: name-version-release.arch of [A-Za-z0-9._+~^-]; a SUSE
		# header is name=version-release, the "=" put in by header_package
		case $1 in *=*=* | *.rpm) return 1 ;; esac
		for part in "${1%%=*}" "${1#*=}"; do
			case $part in
			[A-Za-z0-9_]*) case $part in *[!A-Za-z0-9._+~^-]*) return 1 ;; esac ;;
			*) return 1 ;;
			esac
		done
		;;
	esac
	return 0
}

# --- locks ------------------------------------------------------------------

# canonical FILE: the path with its directories' symlinks resolved, as the
# holder's /proc/PID/fd link shows it.
canonical() {
	dir=$(cd -P -- "${1%/*}" 2>/dev/null && pwd -P) || return 1
	printf '%s/%s\n' "$dir" "${1##*/}"
}

# pid_alive PID: 0 when that process runs. A zombie (state Z: it has ended,
# its parent has not reaped it) holds no lock, as libzypp sees it too.
pid_alive() {
	case $1 in '' | *[!0-9]*) return 1 ;; esac
	[ "${#1}" -le 10 ] && [ "$1" -ne "$$" ] || return 1
	if [ -d "/proc/$1" ]; then
		stat=
		read -r stat <"/proc/$1/stat" 2>/dev/null || :
		[ -n "$stat" ] || return 1
		stat=${stat##*) }
		case ${stat%% *} in Z | X) return 1 ;; esac
		return 0
	fi
	kill -0 "$1" 2>/dev/null
}

proc_name() {
	name=
	read -r name <"/proc/$1/comm" 2>/dev/null
	printf '%s' "${name:-?}"
}

# open_by_process FILE...: prints "PID FILE" for every process that has one of
# the (existing) files open; the lock files are kept open while locked
# (dpkg, apt, rpm, libdnf5 and libzypp take fcntl locks on open files).
# Names that lead to one file (/var/run is /run) count once.
open_by_process() {
	wanted=
	for file in "$@"; do
		[ -e "$file" ] || continue
		canon=$(canonical "$file") || continue
		case "$NL$wanted" in *"$NL$canon$NL"*) continue ;; esac
		wanted="$wanted$canon$NL"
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
RPM_PIDFILES="/var/lib/dnf/rpmdb_lock.pid /var/cache/dnf/metadata_lock.pid /var/cache/dnf/download_lock.pid"
RPM_PIDFILES="$RPM_PIDFILES /var/run/yum.pid /run/yum.pid /run/zypp.pid /var/run/zypp.pid"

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
	looked=
	for file in $pid_files; do
		file=$ROOT$file
		[ -f "$file" ] || continue
		canon=$(canonical "$file") || canon=$file
		case "$NL$looked" in *"$NL$canon$NL"*) continue ;; esac
		looked="$looked$canon$NL"
		pid=
		read -r pid <"$file" 2>/dev/null || :
		if pid_alive "$pid"; then
			say "busy: $file names process $pid ($(proc_name "$pid")), which is running"
			return 0
		fi
		case $pid in
		'' | *[!0-9]*)
			if [ -s "$file" ]; then
				say "not held: $file names no process (what it holds is no process id)"
			else
				say "not held: $file is empty"
			fi
			;;
		*)
			if [ -d "/proc/$pid" ]; then
				say "stale: $file names process $pid, which has ended (a zombie)"
			else
				say "stale: $file names process $pid, which is not running"
			fi
			;;
		esac
	done
	return 1
}

busy_exit() {
	say "result: busy: another package manager holds the package database;" \
		"let it finish, then Retry (exit $EXIT_BUSY)"
	exit "$EXIT_BUSY"
}

# pm_install FORM PACKAGE...: one non-interactive install, each package taken
# by FORM: "name" (a plain name) or "nevra" (name-version-release.arch), in
# two calls: the download, which a signal stops at once, then, when it
# succeeded, the install proper, held (see the top).
# Exits 123 on a lock; returns the CALL_ class.
pm_install() {
	form=$1
	shift
	pm_call download "$form" "$@"
	class=$?
	if [ "$class" -eq "$CALL_OK" ]; then
		pm_call install "$form" "$@"
		class=$?
	fi
	[ "$class" -ne "$CALL_BUSY" ] || [ -n "$optional" ] || busy_exit
	return "$class"
}

# pm_call download|install FORM PACKAGE...: one of those two calls.
pm_call() {
	phase=$1
	form=$2
	shift 2
	dl=
	[ "$phase" = download ] && dl=1
	case $pm in
	apt-get)
		# Pattern-Only: no regular expression or glob for a name apt does
		# not know (the names are checked against its lists first besides).
		# The install proper finds every archive the download fetched in
		# apt's cache (a file: source's in place) and fetches nothing; it is
		# not given --no-download, with which apt cannot install from a
		# file: source ("Pathname to install is not absolute"), a disc's
		# repository among them.
		aphase=
		[ -z "$dl" ] || aphase=--download-only
		in_phase 0 env DEBIAN_FRONTEND=noninteractive DEBCONF_NONINTERACTIVE_SEEN=true \
			APT_LISTCHANGES_FRONTEND=none NEEDRESTART_SUSPEND=1 UCF_FORCE_CONFFOLD=1 \
			apt-get -y -q -o DPkg::Lock::Timeout=0 -o APT::Cmd::Pattern-Only=1 \
			-o Acquire::http::Timeout="$NET_TIMEOUT" -o Acquire::https::Timeout="$NET_TIMEOUT" \
			-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
			${aphase:+"$aphase"} install "$@"
		;;
	dnf)
		if [ "$dnf_major" -ge 5 ]; then
			# the requests as they are: exact_name has made sure they hold no
			# glob, file, group, module or relation
			in_phase "$CALL_LIMIT" dnf -y --setopt=timeout="$NET_TIMEOUT" ${dl:+--downloadonly} \
				install "$@"
		else
			in_phase "$CALL_LIMIT" dnf -y --setopt=exit_on_lock=True --setopt=timeout="$NET_TIMEOUT" \
				${dl:+--downloadonly} "install-$(dnf4_form "$form")" "$@"
		fi
		;;
	yum)
		in_phase "$CALL_LIMIT" yum -y --setopt=exit_on_lock=1 --setopt=timeout="$NET_TIMEOUT" \
			${dl:+--downloadonly} "install-$(dnf4_form "$form")" "$@"
		;;
	zypper)
		in_phase "$CALL_LIMIT" env ZYPP_LOCK_TIMEOUT=0 zypper --non-interactive install \
			${dl:+--download-only} --auto-agree-with-licenses --name "$@"
		;;
	esac
}

# in_phase LIMIT CMD ARG...: the download is run (bounded, stopped by a
# signal); the install proper is held, with LIMIT (0: none).
in_phase() {
	if [ -n "$dl" ]; then
		shift
		run "$@"
	else
		held "$@"
	fi
}

# offers PACKAGE: true when the repositories have a package of that very
# name, read from the metadata that the install call before has just
# refreshed (no network): apt's lists through apt-cache, dnf's and yum's
# cache through "list available", zypper's through an exact-name search.
# The name is one that exact_name accepts, so no manager reads it as a
# pattern.
offers() {
	case $pm in
	apt-get) apt_has "$1" ;;
	dnf) query dnf -q -C list --available "$1" && listed_as_rpm "$1" ;;
	yum) query yum -q -C list available "$1" && listed_as_rpm "$1" ;;
	zypper)
		query zypper --non-interactive --no-refresh --quiet search --match-exact --type package "$1" &&
			case "$qout" in *"| $1 "*) true ;; *) false ;; esac
		;;
	*) false ;;
	esac
}

# listed_as_rpm NAME: the last query's list holds NAME.ARCH at a line's
# start, as dnf and yum print an available package.
listed_as_rpm() {
	case "$NL$qout" in *"$NL$1."*) return 0 ;; esac
	return 1
}

# offer_dkms: dkms is no prerequisite (it has no bit in the mask), but with
# it the install script registers the tools' kernel module with DKMS, which
# builds it again for every kernel the distribution installs later. It is
# asked for beside the missing components, in a call of its own, when the
# distribution has it; whatever becomes of that call changes no result.
optional=
offer_dkms() {
	have dkms && return 0
	[ -z "$stopped" ] || return 0
	if ! offers dkms; then
		say "note: the repositories have no dkms: not asked for (it is optional)"
		return 0
	fi
	say "installing the optional dkms: kernel updates then rebuild the tools' kernel module"
	optional=1
	pm_install name dkms
	class=$?
	optional=
	if [ "$class" -eq "$CALL_OK" ] && have dkms; then
		say "dkms: installed"
	else
		say "note: dkms was not installed (it is optional; $pm's output is above)"
	fi
}

# dnf4_form FORM: the suffix of the install command of dnf 4 and yum that
# takes its arguments in that form only (install-n, install-nevra).
dnf4_form() {
	case $1 in
	nevra) printf '%s\n' nevra ;;
	*) printf '%s\n' n ;;
	esac
}

# package_of MASK-BIT: the package of one component.
package_of() {
	case $1 in
	"$MASK_GCC") printf '%s\n' gcc ;;
	"$MASK_MAKE") printf '%s\n' make ;;
	"$MASK_HEADERS") printf '%s\n' "$hdr_pkg" ;;
	esac
}

# bit_of PACKAGE: the mask bit of the component a package brings.
bit_of() {
	case $1 in
	gcc) echo "$MASK_GCC" ;;
	make) echo "$MASK_MAKE" ;;
	*) echo "$MASK_HEADERS" ;;
	esac
}

# Why no further call can help ($stopped): timeout, network or lockfile.
stopped=
stop_reason() {
	case $stopped in
	timeout) printf '%s' "$pm did not finish in time: a repository or the network does not answer" ;;
	network) printf '%s' "the failure is a repository or the network, not a package" ;;
	lockfile) printf '%s' "a malformed lock file stops $pm (see above)" ;;
	esac
}

# ask_for CLASS PACKAGE...: notes how a call for the packages ended.
hdr_class=
ask_for() {
	class=$1
	shift
	case $class in
	"$CALL_TIMEOUT") stopped=timeout ;;
	"$CALL_NETWORK") stopped=network ;;
	"$CALL_LOCKFILE") stopped=lockfile ;;
	esac
	for package in "$@"; do
		[ "$package" != "$hdr_pkg" ] || hdr_class=$class
	done
}

# install_group FORM PACKAGE...: asks for the packages in one call; when the
# manager refuses them all for one it cannot have, asks for each one that is
# still missing alone. Not after a failure that no call can get past.
install_group() {
	form=$1
	shift
	if [ -n "$stopped" ]; then
		say "not asking for $*: $(stop_reason)"
		return 0
	fi
	pm_install "$form" "$@"
	ask_for "$?" "$@"
	[ "$class" -ne "$CALL_OK" ] && [ "$#" -gt 1 ] || return 0
	if [ -n "$stopped" ]; then
		say "not trying the packages one at a time: $(stop_reason)"
		return 0
	fi
	now=$(missing_mask)
	for package in "$@"; do
		[ $((now & $(bit_of "$package"))) -ne 0 ] || continue
		if [ -n "$stopped" ]; then
			say "not trying $package alone: $(stop_reason)"
			continue
		fi
		say "trying $package alone"
		pm_install "$form" "$package"
		ask_for "$?" "$package"
	done
}

# apt_has PACKAGE: 0 when apt's lists have a package of that very name, 1
# when not, 2 when apt-cache could not tell. pkgnames compares the start of
# the names as text: no pattern.
apt_has() {
	query apt-cache pkgnames "$1" || return 2
	case "$NL$qout$NL" in *"$NL$1$NL"*) return 0 ;; esac
	return 1
}

# foreign_kernel_advice: the running kernel's headers are in no repository
# and no newer kernel of its flavour is installed to boot instead.
foreign_kernel_advice() {
	# (Headers that are there but not root's alone: report said what to do.)
	[ -z "$refused_tree" ] || return 0
	say "notice: no repository has the headers of the running kernel $rel," \
		"and no newer kernel of its flavour is installed: the running kernel" \
		"did not come from the distribution."
	say "notice: its build tree is looked for in $(header_places)."
	say "notice: install that kernel's headers (its build tree) from where the kernel came from," \
		"or boot a kernel of the distribution; then run the installation again"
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
	if [ -n "$bound" ]; then
		say "time limit of each package-manager call: $CALL_LIMIT s"
	else
		say "note: no timeout command: the package-manager calls are not time-limited"
	fi
	[ "$pm" = dnf ] && detect_dnf
	hdr_unavailable=
	lists_old=
	if [ $((missing & MASK_HEADERS)) -ne 0 ]; then
		header_package
		if [ -z "$hdr_pkg" ]; then
			say "note: no package to ask for: the running kernel's release is unknown"
		elif ! exact_name "$hdr_pkg"; then
			say "note: $hdr_pkg cannot be a package's name (the kernel release $rel has" \
				"characters that no package name has): not asked for"
			hdr_unavailable=1
		fi
	fi

	if [ "$pm" = apt-get ]; then
		run apt-get -q -o DPkg::Lock::Timeout=0 -o Acquire::http::Timeout="$NET_TIMEOUT" \
			-o Acquire::https::Timeout="$NET_TIMEOUT" update
		case $? in
		"$CALL_OK") ;;
		"$CALL_BUSY") busy_exit ;;
		"$CALL_TIMEOUT") stopped=timeout ;;
		*)
			say "note: apt-get update failed; going on with the package lists as they are"
			lists_old=1
			;;
		esac
		if [ $((missing & MASK_HEADERS)) -ne 0 ] && [ -n "$hdr_pkg" ] && [ -z "$hdr_unavailable" ] &&
			[ -z "$stopped" ]; then
			apt_has "$hdr_pkg"
			case $? in
			1)
				say "note: the package lists have no package named $hdr_pkg: not asked for"
				hdr_unavailable=1
				;;
			2)
				say "note: apt-cache could not look up $hdr_pkg, so it is not asked for" \
					"(apt could read it as a pattern)"
				hdr_unavailable=1 lists_old=1
				;;
			esac
		fi
	fi

	# the packages by form: dnf 4 and yum take names and NEVRAs in calls of
	# their own; the others take both in one
	names=
	nevras=
	for bit in "$MASK_GCC" "$MASK_MAKE" "$MASK_HEADERS"; do
		[ $((missing & bit)) -ne 0 ] || continue
		case $bit in
		"$MASK_HEADERS")
			if [ -z "$hdr_pkg" ] || [ -n "$hdr_unavailable" ]; then
				continue
			elif [ "$family" = redhat ] && [ "$dnf_major" -lt 5 ]; then
				nevras=$hdr_pkg # dnf 4 or yum
			else
				names="$names $hdr_pkg"
			fi
			;;
		*) names="$names $(package_of "$bit")" ;;
		esac
	done
	# shellcheck disable=SC2086 # package names have no blanks
	set -- $names $nevras
	say "installing: ${*:-nothing that can be had}"
	# shellcheck disable=SC2086
	[ -z "$names" ] || install_group name $names
	[ -z "$nevras" ] || install_group nevra "$nevras"
	[ -z "$names$nevras" ] || offer_dkms

	say "checking again"
	report
	if [ "$missing" -eq 0 ]; then
		say "result: gcc, make and the kernel headers are in place now (exit 0)"
		exit 0
	fi
	if [ -n "$stopped" ]; then
		say "cause: $(stop_reason)"
	fi
	if [ $((missing & MASK_HEADERS)) -ne 0 ] && [ -n "$rel" ]; then
		if [ -n "$newest" ]; then
			say "notice: reboot into the newest kernel ($newest) first, then run the installation again"
		elif [ -z "$lists_old" ] && { [ -n "$hdr_unavailable" ] || [ "$hdr_class" = "$CALL_OK" ] ||
			[ "$hdr_class" = "$CALL_NOMATCH" ]; }; then
			# (lists that could not be updated may just not know it yet)
			foreign_kernel_advice
		fi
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
