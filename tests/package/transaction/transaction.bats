#!/usr/bin/env bats
# The install script's transaction, in the scratch root of helpers.bash: an
# install, upgrade or removal failed or ended at each of its steps leaves
# the root as it was before the run (a failed upgrade: the earlier copy
# whole), a non-zero status and the reason as its last lines; a run killed
# outright is completed or rolled back by the next one. Read-only and full
# file systems are real mounts (a bind mount remounted read-only, a tmpfs
# filled up) in a private mount namespace of the row's own.

# A suite of its own (ctest install_transaction_bats): its tables run the
# script some hundreds of times.
load ../helpers
SRC="$BATS_TEST_DIRNAME/../../../pkgscripts"

setup() {
	world
}

# snapshot DIR: every path under DIR with its type, mode and owner, and the
# SHA-256 of each file (of the installed copy's lists, their sorted lines:
# an install over an installed copy writes them in another order); the
# filler of a full file system left out.
snapshot() {
	(cd "$1" && find . ! -name .fill -printf '%y %m %u:%g %p\n' | LC_ALL=C sort &&
		find . -type f ! -name .fill ! -path ./usr/lib/corvane-tools/manifest \
			! -path ./usr/lib/corvane-tools/contents -exec sha256sum {} + | LC_ALL=C sort -k 2 &&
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
	export W ROOT PKG BIN ENV_BIN HOW=$1
	export -f snapshot fill tmpfs_at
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

# tmpfs_at DIR: DIR's content moved onto a small tmpfs mounted at DIR.
tmpfs_at() {
	cp -a "$1" "$1.keep"
	mount -t tmpfs -o size=2m,mode=755 tmpfs "$1"
	cp -a "$1.keep/." "$1/"
}

@test "a write, a rename or depmod failing at any step leaves the root as before the run, and says why" {
	# phase | what | the mounts and changes of the failing run | its last line's text
	local cases=(
		"install|a read-only module directory|mount --bind \$ROOT/lib/modules \$ROOT/lib/modules; mount -o remount,bind,ro \$ROOT/lib/modules|cannot write /lib/modules/$RELEASE/extra/corvane_tools.ko"
		"install|a read-only /usr/lib|mount --bind \$ROOT/usr/lib \$ROOT/usr/lib; mount -o remount,bind,ro \$ROOT/usr/lib|cannot make /usr/lib/corvane-tools"
		"install|a full root|tmpfs_at \$ROOT; fill \$ROOT 0|cannot"
		"install|a root with room for the payload only|tmpfs_at \$ROOT; fill \$ROOT 24|cannot"
		"install|a full module directory|tmpfs_at \$ROOT/lib/modules; fill \$ROOT/lib/modules 0|cannot write /lib/modules/$RELEASE/extra/corvane_tools.ko"
		"install|a /tmp that fills up during the build|mkdir -m 1777 \$W/tmp; mount -t tmpfs -o size=64k,mode=1777 tmpfs \$W/tmp; fill \$W/tmp 24; export TMPDIR=\$W/tmp|cannot"
		"install|a /tmp that fills up after the build|mkdir -m 1777 \$W/tmp; mount -t tmpfs -o size=64k,mode=1777 tmpfs \$W/tmp; fill \$W/tmp 28; export TMPDIR=\$W/tmp|cannot"
		"install|a directory in a file's place|mkdir -p \$ROOT/usr/lib/corvane-tools/installer/cvnguestinstall/x|cannot write /usr/lib/corvane-tools/installer/cvnguestinstall"
		"install|depmod failing|printf '#!/bin/sh\\nexit 1\\n' >\$BIN/depmod|depmod failed"
		"upgrade|a read-only module directory|mount --bind \$ROOT/lib/modules \$ROOT/lib/modules; mount -o remount,bind,ro \$ROOT/lib/modules|cannot write /lib/modules/$RELEASE/extra/corvane_tools.ko"
		"upgrade|a root with room for the payload only|tmpfs_at \$ROOT; fill \$ROOT 24|cannot"
		"upgrade|a full module directory|tmpfs_at \$ROOT/lib/modules; fill \$ROOT/lib/modules 0|cannot write /lib/modules/$RELEASE/extra/corvane_tools.ko"
		"upgrade|a directory in a file's place|rm \$ROOT/usr/lib/corvane-tools/VERSION; mkdir \$ROOT/usr/lib/corvane-tools/VERSION|cannot write /usr/lib/corvane-tools/VERSION"
		"upgrade|depmod failing|printf '#!/bin/sh\\nexit 1\\n' >\$BIN/depmod|depmod failed"
	)
	local c phase what how want last
	for c in "${cases[@]}"; do
		IFS='|' read -r phase what how want <<<"$c"
		echo "# $phase, $what"
		rm -rf "$W/root" "$W/root.keep" "$PKG" "$W/tmp"
		world
		if [ "$phase" = upgrade ]; then
			inst --install >/dev/null
			[ "$status" -eq 0 ]
			version2
		fi
		in_ns "$how" --install
		[ "$(cat "$W/status")" -eq 1 ]
		grep -q "install: Error: .*$want" "$W/out"
		# The last line: the rollback done, or the error that came before any change.
		last=$(tail -n 1 "$W/out")
		[ "$last" = "install: rolled back: the system is as it was before this run" ] ||
			[[ "$last" == "install: Error: "*"$want"* ]]
		! grep -q "is installed" "$W/out"
		diff "$W/before" "$W/after"
	done
}

# signal_at N SIGNAL: sync and mv, which the script calls at each step
# (a journal line or a file synced, a file renamed into place; and the
# tools named in STEP_TOOLS), send SIGNAL
# to the script (its outermost shell) at their Nth call together; for
# SIGHUP the reader of the script's output goes away too ($W/gone), as at a
# hangup of the installer's terminal. $W/steps has a line per call: the
# journal's last line at that moment.
signal_at() {
	rm -f "$W/steps" "$W/gone"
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
			fi
			# (What reaches the disk is not what these tests look at.)
			[ $tool != sync ] || exit 0
			exec /bin/$tool "\$@"
		STUB
		chmod 755 "$BIN/$tool"
	done
}

# no_signal: sync and mv themselves again.
no_signal() {
	rm -f "$BIN/sync" "$BIN/mv" "$BIN/rm"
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

@test "SIGTERM at the steps of an install or upgrade rolls it back; SIGHUP or SIGINT there lets it end whole" {
	local phase n total commit sig sigs
	for phase in install upgrade; do
		rm -rf "$W/root" "$PKG"
		world
		if [ "$phase" = upgrade ]; then
			inst --install >/dev/null
			version2
		fi
		cp -a "$ROOT" "$W/root.before"
		snapshot "$ROOT" >"$W/before"
		read -r total commit < <(steps --install)
		snapshot "$ROOT" >"$W/whole"
		for n in $(seq 1 "$total"); do
			# SIGTERM at each step of the install and every other one of the
			# upgrade; a hangup or Ctrl-C at every fifth.
			sigs=TERM
			[ "$phase" = install ] || [ $((n % 2)) = 1 ] || [ "$n" -ge "$commit" ] || sigs=""
			case $((n % 10)) in 1) sigs="$sigs HUP" ;; 6) sigs="$sigs INT" ;; esac
			for sig in $sigs; do
				rm -rf "$ROOT"
				cp -a "$W/root.before" "$ROOT"
				signal_at "$n" "$sig"
				run_read --install
				echo "# $phase, SIG$sig at step $n of $total: $status"
				if [ "$sig" = TERM ] && [ "$n" -lt "$commit" ]; then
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
	done
}

@test "SIGKILL at every sixth step and around the commit: the next install completes it, or the next removal takes it all out" {
	local phase n total commit i=0
	for phase in install upgrade; do
		rm -rf "$W/root" "$PKG"
		world
		snapshot "$ROOT" >"$W/empty"
		if [ "$phase" = upgrade ]; then
			inst --install >/dev/null
			version2
		fi
		cp -a "$ROOT" "$W/root.before"
		read -r total commit < <(steps --install)
		snapshot "$ROOT" >"$W/whole"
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
	done
}

@test "a removal ended by SIGTERM or SIGKILL at its steps: the next one takes out the rest" {
	local n total sig sigs
	# Each file it removes is a step too.
	STEP_TOOLS=rm
	snapshot "$ROOT" >"$W/empty"
	inst --install >/dev/null
	cp -a "$ROOT" "$W/root.installed"
	read -r total _ < <(steps --remove)
	for n in $(seq 1 "$total"); do
		# SIGTERM at each step, SIGKILL at every third.
		sigs=TERM
		[ $((n % 3)) != 1 ] || sigs="TERM KILL"
		for sig in $sigs; do
			rm -rf "$ROOT"
			cp -a "$W/root.installed" "$ROOT"
			signal_at "$n" "$sig"
			installed_copy --remove >/dev/null
			echo "# SIG$sig at step $n of $total: $status"
			no_signal
			# Ended after the removal was done (its scratch files going) it
			# says so; else not, and the next run takes out the rest: the
			# installed copy's, if its mark is still there, else the package's.
			if [ "$status" -ne 0 ]; then
				! grep -q "is removed" <<<"$output"
				if [ -f "$ROOT/usr/lib/corvane-tools/install" ]; then
					installed_copy --remove
				else
					inst --remove
				fi
				[ "$status" -eq 0 ]
			fi
			grep -q "is removed\|nothing to remove" <<<"$output"
			snapshot "$ROOT" | diff "$W/empty" -
		done
	done
}

@test "a copy whose manifest is missing, empty, damaged or unreadable is removed from the package's own list, or fails naming what stays" {
	# what | the damage | who removes (copy: the installed script, package:
	# ./install --remove) | status | text of the last line
	local cases=(
		"no manifest|rm \$LIB/manifest|copy|0|Corvane Tools is removed"
		"an empty manifest|: >\$LIB/manifest|copy|0|Corvane Tools is removed"
		"a manifest cut short|head -c 100 \$LIB/manifest >\$W/m; mv \$W/m \$LIB/manifest|copy|0|Corvane Tools is removed"
		"a manifest cut short at a line's end|head -n 3 \$LIB/manifest >\$W/m; mv \$W/m \$LIB/manifest|copy|0|Corvane Tools is removed"
		"a directory at the manifest|rm \$LIB/manifest; mkdir \$LIB/manifest|copy|0|Corvane Tools is removed"
		"no manifest, a setting changed|rm \$LIB/manifest; echo mine=1 >>\$ROOT/etc/corvane-tools/tools.conf|copy|0|Corvane Tools is removed"
		"no manifest and no contents list|rm -f \$LIB/manifest \$LIB/contents|copy|1|files it installed outside /usr/lib/corvane-tools cannot be accounted for"
		"no manifest and no contents list, from the package|rm -f \$LIB/manifest \$LIB/contents|package|0|Corvane Tools is removed"
	)
	local c what how who want_status want empty
	for c in "${cases[@]}"; do
		IFS='|' read -r what how who want_status want <<<"$c"
		echo "# $what"
		rm -rf "$W/root" "$PKG"
		world
		empty=$(snapshot "$ROOT")
		inst --install >/dev/null
		LIB=$ROOT/usr/lib/corvane-tools
		eval "$how"
		if [ "$who" = copy ]; then installed_copy --remove; else inst --remove; fi
		[ "$status" -eq "$want_status" ]
		[[ "$(tail -n 1 <<<"$output")" == *"$want" ]]
		if [ "$want_status" -eq 0 ]; then
			if [[ $what == *"setting changed" ]]; then
				grep -qx "install: keeping /etc/corvane-tools/tools.conf: it is not the package's, so it was changed since it was installed" <<<"$output"
				grep -q mine=1 "$ROOT/etc/corvane-tools/tools.conf"
				rm -r "$ROOT/etc/corvane-tools"
			fi
			[ "$(snapshot "$ROOT")" = "$empty" ]
		else
			grep -q 'run "./install --remove" from the unpacked package' <<<"$output"
			[ ! -e "$LIB" ]
		fi
	done
}
