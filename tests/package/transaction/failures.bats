#!/usr/bin/env bats
# The install script's transaction: a write, a rename, depmod or a full file
# system failing at the steps of an install or upgrade, and of a removal
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "a write, a rename or depmod failing at any step leaves the root as before the run (a removal: for the next one to take out the rest), and says why" {
	# phase | what | the mounts and changes of the failing run | its error's
	# text (a regular expression)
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
		"install|a /tmp without inodes for the scratch files|mkdir -m 1777 \$W/tmp; mount -t tmpfs -o size=64k,nr_inodes=4,mode=1777 tmpfs \$W/tmp; export TMPDIR=\$W/tmp|cannot write to .*/cvn-install"
		"install|a /tmp that fills up as the module is signed|scratch_fails sign-file full|cannot write .*/cert"
		"install|a /tmp that turns read-only as depmod runs|scratch_fails depmod ro|cannot write .*/contents"
		"upgrade|a /tmp that fills up as a directory of the old copy's is emptied|rm -r \$PKG/payload/usr/lib/systemd/system/sysinit.target.d; scratch_fails 'e *' full|cannot write .*/manifest"
		"remove|a /tmp that fills up as depmod runs|scratch_fails depmod full|cannot write .*/dirs.out"
		"remove|no manifest, and a /tmp that fills up as depmod runs|rm \$ROOT/usr/lib/corvane-tools/manifest; scratch_fails depmod full|cannot write .*/dirs.out"
	)
	local c phase what how want last
	for c in "${cases[@]}"; do
		IFS='|' read -r phase what how want <<<"$c"
		echo "# $phase, $what"
		rm -rf "$W/root" "$W/root.keep" "$PKG" "$W/tmp"
		world
		no_signal
		snapshot "$ROOT" >"$W/empty"
		if [ "$phase" != install ]; then
			inst --install >/dev/null
			[ "$status" -eq 0 ]
		fi
		[ "$phase" != upgrade ] || version2
		in_ns "$how" "--${phase/upgrade/install}"
		[ "$(cat "$W/status")" -eq 1 ]
		grep -q "install: Error: .*$want" "$W/out"
		# The last line: the rollback done, or the error that came before any
		# change (or, of a removal, that ended it).
		last=$(tail -n 1 "$W/out")
		[ "$last" = "install: rolled back: the system is as it was before this run" ] ||
			[[ "$last" =~ ^"install: Error: ".*$want ]]
		if [ "$phase" = remove ]; then
			! grep -q "^install: Corvane Tools is removed" "$W/out" || false
			inst --remove
			[ "$status" -eq 0 ]
			snapshot "$ROOT" | diff "$W/empty" -
		else
			! grep -q "^install: Corvane Tools .* is installed$" "$W/out" || false
			diff "$W/before" "$W/after"
		fi
	done
}
