#!/usr/bin/env bats
# The install script's transaction: a write, a rename, depmod or a full file
# system failing at the steps of an install or upgrade
# (the helpers and the tables' terms: transaction.bash).
load transaction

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
