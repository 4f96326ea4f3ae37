# The helpers of the install script's transaction tables, one .bats file a
# table (each a ctest entry of its own, since each runs the script some
# hundreds of times). The tables: in the scratch root of helpers.bash, an
# install, upgrade or removal failed or ended at each of its steps leaves
# the root as it was before the run (a failed upgrade: the earlier copy
# whole), a non-zero status and the reason as its last lines; a run killed
# outright is completed or rolled back by the next one. Read-only and full
# file systems are real mounts (a bind mount remounted read-only, a tmpfs
# filled up) in a private mount namespace of the row's own.
load ../helpers
SRC="$BATS_TEST_DIRNAME/../../../pkgscripts"

setup() {
	world
}

# snapshot DIR: every path under DIR with its type, mode and owner, and the
# SHA-256 of each file (of the installed copy's lists, their sorted lines:
# an install over an installed copy writes them in another order); the
# filler of a full file system and the script's lock file (it stays by
# design) left out.
snapshot() {
	(cd "$1" && find . ! -name .fill ! -path "$SCRIPT_LOCK" -printf '%y %m %u:%g %p\n' | LC_ALL=C sort &&
		find . -type f ! -name .fill ! -path "$SCRIPT_LOCK" \
			! -path ./usr/lib/corvane-tools/manifest ! -path ./usr/lib/corvane-tools/contents \
			-exec sha256sum {} + | LC_ALL=C sort -k 2 &&
		for f in usr/lib/corvane-tools/manifest usr/lib/corvane-tools/contents; do
			[ ! -f "$f" ] || echo "$(LC_ALL=C sort "$f" | sha256sum) $f (sorted)"
		done)
}

# version2: the package turned into version 2.0.0, with settings, a program
# and module sources that differ from 1.0.0's, and a file 1.0.0 did not have.
version2() {
	rm -rf "$PKG"
	make_package "$PKG" 2.0.0
	echo "log_level=error" >"$PKG/payload/etc/corvane-tools/tools.conf"
	printf '#!/bin/sh\necho 2.0.0\n' >"$PKG/payload/usr/bin/corvane-tools-version"
	mkdir -p "$PKG/payload/usr/share/corvane-tools"
	echo new >"$PKG/payload/usr/share/corvane-tools/notes"
}

# in_ns HOW ARGS...: the install script run with ARGS into $ROOT, in a
# private mount namespace of its own, after the shell text HOW (the mounts
# it makes go with the namespace); $W/before and $W/after the root's
# snapshots around the run, $W/out its output, $W/status its status.
in_ns() {
	export W ROOT PKG BIN ENV_BIN CALLS RELEASE SCRIPT_LOCK HOW=$1
	export -f snapshot fill tmpfs_at scratch_fails
	shift
	unshare -m --propagation private bash -ec '
		eval "$HOW"
		snapshot "$ROOT" >"$W/before"
		set +e
		"$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" ${TMPDIR:+TMPDIR="$TMPDIR"} \
			"$PKG/install" "$@" >"$W/out"
		echo $? >"$W/status"
		snapshot "$ROOT" >"$W/after"' sh "$@"
	cat "$W/out"
}

# fill DIR KB: the file system of DIR full but for KB kilobytes.
fill() {
	dd if=/dev/zero of="$1/.fill" bs=4k 2>/dev/null || true
	[ "$2" -eq 0 ] || truncate -s "-$2k" "$1/.fill"
}

# scratch_fails AT HOW: TMPDIR a small tmpfs of its own, $W/tmp, that fills
# up (HOW full) or turns read-only (ro, as a file system that the kernel
# remounts read-only after an error) at AT: "sign-file", as the kernel's
# sign-file signs the module (Secure Boot on, the firmware's variable, with
# DKMS's key pair); "depmod", as depmod runs; else at the sync of the first
# journal line that matches the shell pattern AT. The stand-ins of depmod
# and sync are the namespace's alone: a copy of $BIN mounted over it.
scratch_fails() {
	local act stub
	case $2 in
	full) act="dd if=/dev/zero of=$W/tmp/.fill bs=4k count=64 2>/dev/null; :" ;;
	ro) act="mount -o remount,ro $W/tmp" ;;
	esac
	rm -f "$W/failed"
	mkdir -m 1777 "$W/tmp"
	mount -t tmpfs -o size=64k,mode=1777 tmpfs "$W/tmp"
	export TMPDIR=$W/tmp
	rm -rf "$W/bin.ns"
	cp -a "$BIN" "$W/bin.ns"
	mount --bind "$W/bin.ns" "$BIN"
	case $1 in
	sign-file)
		mkdir -p "$ROOT/sys/firmware/efi/efivars" "$ROOT/var/lib/dkms" "$ROOT/lib/modules/$RELEASE/build/scripts"
		printf '\007\000\000\000\001' >"$ROOT/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3"
		echo key >"$ROOT/var/lib/dkms/mok.key"
		echo cert >"$ROOT/var/lib/dkms/mok.pub"
		stub=$ROOT/lib/modules/$RELEASE/build/scripts/sign-file
		# sign-file HASH KEY CERT MODULE: the signature and its mark appended.
		printf '#!/bin/sh\nprintf "sig~Module signature appended~\\n" >>"$4"\n%s\n' "$act" >"$stub"
		;;
	depmod)
		stub=$BIN/depmod
		printf '#!/bin/sh\necho "depmod $*" >>"%s"\n%s\n' "$CALLS" "$act" >"$stub"
		;;
	*)
		stub=$BIN/sync
		cat >"$stub" <<-STUB
			#!/bin/sh
			at='$1'
			if [ ! -e "$W/failed" ]; then
				case \$(tail -n 1 "$ROOT/usr/lib/corvane-tools/journal" 2>/dev/null) in
				\$at) touch "$W/failed"; $act ;;
				esac
			fi
			exec /bin/sync "\$@"
		STUB
		;;
	esac
	chmod 755 "$stub"
}

# tmpfs_at DIR: DIR's content moved onto a small tmpfs mounted at DIR.
tmpfs_at() {
	cp -a "$1" "$1.keep"
	mount -t tmpfs -o size=2m,mode=755 tmpfs "$1"
	cp -a "$1.keep/." "$1/"
}

# signal_at N SIGNAL: sync and mv, which the script calls at each step
# (a journal line or a file synced, a file renamed into place; and the
# tools named in STEP_TOOLS), send SIGNAL
# to the script (its outermost shell) at their Nth call together; for
# SIGHUP the reader of the script's output goes away too ($W/gone), as at a
# hangup of the installer's terminal. With the pipe $W/go there (run_beside)
# that call then waits for a line from it. $W/steps has a line per call: the
# journal's last line at that moment.
signal_at() {
	rm -f "$W/steps" "$W/gone"
	# A run killed outright leaves its scratch directory: in the world's
	# $W/tmp.killed (inst's SCRIPT_TMPDIR), not in /tmp.
	SCRIPT_TMPDIR=""
	[ "$2" != KILL ] || SCRIPT_TMPDIR=$W/tmp.killed
	local tool
	for tool in sync mv ${STEP_TOOLS:-}; do
		cat >"$BIN/$tool" <<-STUB
			#!/bin/sh
			tail -n 1 "$ROOT/usr/lib/corvane-tools/journal" 2>/dev/null >>"$W/steps" || echo >>"$W/steps"
			if [ "\$(wc -l <"$W/steps")" -eq $1 ]; then
				p=\$PPID
				while q=\$(awk '{ print \$4 }' /proc/\$p/stat) &&
					[ "\$(tr '\\0' ' ' </proc/\$q/cmdline)" = "\$(tr '\\0' ' ' </proc/\$p/cmdline)" ]; do
					p=\$q
				done
				[ $2 != HUP ] || touch "$W/gone"
				kill -s $2 \$p
				if [ -p "$W/go" ]; then
					echo >"$W/held"
					read -r _ <"$W/go"
				fi
			fi
			# (What reaches the disk is not what these tests look at.)
			[ $tool != sync ] || exit 0
			exec /bin/$tool "\$@"
		STUB
		chmod 755 "$BIN/$tool"
	done
}

# no_signal: sync and mv themselves again (and the script's TMPDIR unset).
no_signal() {
	rm -f "$BIN/sync" "$BIN/mv" "$BIN/rm"
	SCRIPT_TMPDIR=""
}

# run_read ARGS...: the install script with ARGS, its output read by a
# reader that goes away once $W/gone is there; the status in $status.
run_read() {
	(set +e
		"$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" "$PKG/install" "$@"
		echo $? >"$W/status") | while IFS= read -r line; do
		[ ! -e "$W/gone" ] || break
		printf '%s\n' "$line"
	done >"$W/out"
	status=$(cat "$W/status")
}

# run_beside ARGS...: as run_read --install, the run held at signal_at's
# step while a second run with ARGS starts, as one started by hand: the
# second's output read up to its line that says it waits (or to its end,
# when it does not wait), the journal then in $W/journal.waiting (as it was
# when the first was held: $W/journal.held); then the first goes on. The
# first's status in $status, the second's in $status2, its output in
# $W/out2.
run_beside() {
	local first held go second line journal=$ROOT/usr/lib/corvane-tools/journal
	rm -f "$W/held" "$W/go" "$W/out2"
	mkfifo "$W/held" "$W/go"
	# Both ends open here: neither side's open waits for the other.
	exec {held}<>"$W/held" {go}<>"$W/go"
	run_read --install &
	first=$!
	read -r -t 60 -u "$held" _ || fail "the run never reached step $(wc -l <"$W/steps")"
	{ cat "$journal" 2>/dev/null || true; } >"$W/journal.held"
	exec {second}< <("$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" "$PKG/install" "$@"
		echo "status $?")
	while IFS= read -r -u "$second" line; do
		printf '%s\n' "$line" >>"$W/out2"
		[[ $line != *"waiting until it has ended" ]] || break
	done
	{ cat "$journal" 2>/dev/null || true; } >"$W/journal.waiting"
	echo >&"$go"
	wait "$first"
	status=$(cat "$W/status")
	while IFS= read -r -u "$second" line; do printf '%s\n' "$line" >>"$W/out2"; done
	exec {held}<&- {go}<&- {second}<&-
	rm -f "$W/held" "$W/go"
	status2=$(sed -n 's/^status //p' "$W/out2")
}

# steps ARGS...: "TOTAL COMMIT": how many steps a whole run with ARGS has,
# and the first after its journal's commit.
steps() {
	signal_at 0 TERM
	if [ "$1" = --remove ]; then installed_copy "$@" >/dev/null; else inst "$@" >/dev/null; fi
	[ "$status" -eq 0 ]
	local total commit
	total=$(wc -l <"$W/steps")
	commit=$(grep -n -m 1 -x commit "$W/steps" | cut -d: -f1)
	[ "$total" -gt 0 ] || fail "no step of the run can be interrupted"
	echo "$total ${commit:-$((total + 1))}"
}

# phase_world PHASE: a fresh world for one phase of a steps table, install
# or upgrade (then with a copy installed and the package's next version in
# its place): $W/empty the root's snapshot before anything was installed,
# $W/root.before the root that each row starts from and $W/before its
# snapshot, $W/whole the snapshot after the whole install; the caller's
# total and commit the install's steps and the commit's (steps).
phase_world() {
	rm -rf "$W/root" "$PKG"
	world
	snapshot "$ROOT" >"$W/empty"
	if [ "$1" = upgrade ]; then
		inst --install >/dev/null
		version2
	fi
	cp -a "$ROOT" "$W/root.before"
	snapshot "$ROOT" >"$W/before"
	read -r total commit < <(steps --install)
	snapshot "$ROOT" >"$W/whole"
}

# steps_part TOTAL PART OF: the steps 1..TOTAL of part PART of OF, in
# order (a long table's rows are cut into groups that run side by side).
steps_part() {
	seq $(($1 * ($2 - 1) / $3 + 1)) $(($1 * $2 / $3))
}

# signals_at_every_step PHASE: the signals table (signals_*.bats) for one
# phase, install or upgrade, at the steps of the row group that
# TRANSACTION_ROWS names as PART/OF (steps_part; unset, all of them):
# SIGTERM at each step of the install and every
# other one of the upgrade (a rollback before the commit, the whole install
# after it); a hangup or Ctrl-C at every fifth step (the run ends whole); at
# every tenth a hangup and ./install --install or --remove run by hand
# beside the first (HUP+install, HUP+remove: the second waits for the
# first, leaves its journal alone, then does its own work whole).
signals_at_every_step() {
	local phase=$1 rows=${TRANSACTION_ROWS:-1/1} n total commit sig sigs status2
	phase_world "$phase"
	for n in $(steps_part "$total" "${rows%/*}" "${rows#*/}"); do
		sigs=TERM
		[ "$phase" = install ] || [ $((n % 2)) = 1 ] || [ "$n" -ge "$commit" ] || sigs=""
		case $((n % 10)) in 1) sigs="$sigs HUP" ;; 6) sigs="$sigs INT" ;; esac
		case $((n % 20)) in 3) sigs="$sigs HUP+install" ;; 13) sigs="$sigs HUP+remove" ;; esac
		for sig in $sigs; do
			rm -rf "$ROOT"
			cp -a "$W/root.before" "$ROOT"
			signal_at "$n" "${sig%+*}"
			if [[ $sig == *+* ]]; then run_beside "--${sig#*+}"; else run_read --install; fi
			echo "# $phase, SIG$sig at step $n of $total: $status"
			if [[ $sig == *+* ]]; then
				# The second waited for the first, which it left alone (its
				# journal as it was), and then did its own work whole.
				cat "$W/out2"
				grep -q "waiting until it has ended" "$W/out2"
				cmp "$W/journal.held" "$W/journal.waiting"
				[ "$status" -eq 0 ]
				[ "$status2" -eq 0 ]
				! grep -q "interrupted\|rolling back" "$W/out2" || false
				if [ "$sig" = HUP+install ]; then
					snapshot "$ROOT" | diff "$W/whole" -
				else
					snapshot "$ROOT" | diff "$W/empty" -
				fi
			elif [ "$sig" = TERM ] && [ "$n" -lt "$commit" ]; then
				[ "$status" -eq 143 ] || { cat "$W/out"; false; }
				[ "$(tail -n 1 "$W/out")" = "install: rolled back: the system is as it was before this run" ]
				snapshot "$ROOT" | diff "$W/before" -
			else
				# After the commit SIGTERM too waits for the end. (For
				# SIGHUP, the output's reader is gone: nothing more is read.)
				[ "$status" -eq 0 ]
				snapshot "$ROOT" | diff "$W/whole" -
			fi
		done
	done
	rm -rf "$W/root.before"
}

# kill_at_steps PHASE: the SIGKILL table (kill_*.bats) for one phase,
# install or upgrade: SIGKILL at every sixth step and at each from the one
# before the commit on; the next run, by turns ./install --install (it
# completes the install) and --remove (it takes it all out).
kill_at_steps() {
	local phase=$1 n total commit i=0
	phase_world "$phase"
	for n in $(seq 1 6 "$total") $(seq "$((commit - 1))" "$total"); do
		rm -rf "$ROOT"
		cp -a "$W/root.before" "$ROOT"
		signal_at "$n" KILL
		inst --install >/dev/null
		echo "# $phase, SIGKILL at step $n of $total: $status"
		[ "$status" -eq 137 ]
		no_signal
		i=$((i + 1))
		if [ $((i % 2)) = 0 ]; then
			inst --install
			[ "$status" -eq 0 ]
			snapshot "$ROOT" | diff "$W/whole" -
		else
			# The package's own script removes what the journal and the
			# manifest list, whether the killed run had committed or not.
			inst --remove
			[ "$status" -eq 0 ]
			[[ "$(tail -n 1 <<<"$output")" == "install: Corvane Tools is "@(removed|"not installed: nothing to remove") ]]
			snapshot "$ROOT" | diff "$W/empty" -
		fi
	done
	rm -rf "$W/root.before"
}
