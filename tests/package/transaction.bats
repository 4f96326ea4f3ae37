#!/usr/bin/env bats
# The install script's transaction, in the scratch root of helpers.bash: an
# install, upgrade or removal failed or ended at each of its steps leaves
# the root as it was before the run (a failed upgrade: the earlier copy
# whole), a non-zero status and the reason as its last lines; a run killed
# outright is completed or rolled back by the next one. Read-only and full
# file systems are real mounts (a bind mount remounted read-only, a tmpfs
# filled up) in a private mount namespace of the row's own.

load helpers

setup() {
	world
}

# snapshot DIR: every path under DIR with its type, mode and owner, and the
# SHA-256 of each file; the filler of a full file system left out.
snapshot() {
	(cd "$1" && find . ! -name .fill -printf '%y %m %u:%g %p\n' | LC_ALL=C sort &&
		find . -type f ! -name .fill -exec sha256sum {} + | LC_ALL=C sort -k 2)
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
		"install|a full /tmp|mkdir -m 1777 \$W/tmp; mount -t tmpfs -o size=64k,mode=1777 tmpfs \$W/tmp; fill \$W/tmp 0; export TMPDIR=\$W/tmp|cannot"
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
