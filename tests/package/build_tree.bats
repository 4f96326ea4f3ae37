#!/usr/bin/env bats
# The kernel's build tree is root's alone before anything builds in it:
# root runs make there (and DKMS does), so a tree another user can change
# would run that user's lines as root. The install script and pm.sh's check
# walk the same way, in the scratch root of helpers.bash; the user is uid
# 1000 (the tests run as root, so chown makes its files). The real road, a
# user's copy of Debian's headers with a line that writes /pwned, is
# tests/system/build_tree_test.cpp.

load helpers

setup() {
	world
}

# fresh: a new world, and the user's home $HOMEDIR (theirs, 0755).
fresh() {
	rm -rf "${W:?}"/*
	world
	HOMEDIR=$W/home/mallory
	mkdir -p "$HOMEDIR"
	chown 1000:1000 "$HOMEDIR"
	BUILD=$ROOT/lib/modules/$RELEASE/build
}

# root_tree DIR: a build tree of root's at DIR, as a kernel's headers have
# it (a top Makefile, include/linux/).
root_tree() {
	mkdir -p "$1/include/linux"
	echo 'all:' >"$1/Makefile"
	: >"$1/include/linux/module.h"
}

check_headers() {
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_PM_ROOT="$ROOT" "$SRC/pm.sh" check_guest_tools
	printf '%s\n' "$output"
}

@test "a build tree that is not root's alone: no make, nothing installed, status 1, the place and the finding named; pm.sh finds no headers" {
	# what | the tree's shape (run in a fresh world) | the finding, first
	local cases=(
		"the user's tree|chown -R 1000:1000 \$BUILD|\$BUILD belongs to the user with id 1000, not to root"
		"the top Makefile group-writable|chmod g+w \$BUILD/Makefile|\$BUILD/Makefile can be changed by users other than root (mode 0664)"
		"a file deep in it the user's|chown 1000 \$BUILD/include/linux/module.h|\$BUILD/include/linux/module.h belongs to the user with id 1000, not to root"
		"root's tree in the user's home, linked|rm -r \$BUILD; root_tree \$HOMEDIR/linux; ln -s \$HOMEDIR/linux \$BUILD|\$HOMEDIR belongs to the user with id 1000, not to root"
		"a directory above the tree the user's|chown 1000 \$ROOT/lib/modules/\$RELEASE|\$ROOT/lib/modules/\$RELEASE belongs to the user with id 1000, not to root"
		"a link in the tree into the user's home|mkdir \$HOMEDIR/scripts; chown 0:0 \$HOMEDIR/scripts; ln -s \$HOMEDIR/scripts \$BUILD/scripts|\$HOMEDIR belongs to the user with id 1000, not to root"
		"the tree the top Makefile includes the user's|root_tree \$HOMEDIR/common; chown -R 1000 \$HOMEDIR/common; echo include \$HOMEDIR/common/Makefile >\$BUILD/Makefile|\$HOMEDIR belongs to the user with id 1000, not to root"
	)
	local c what shape finding before
	for c in "${cases[@]}"; do
		IFS='|' read -r what shape finding <<<"$c"
		echo "# $what"
		fresh
		root_tree "$BUILD"
		eval "$shape"
		finding=$(eval "echo \"$finding\"")
		before=$(tree "$ROOT")
		inst --install
		[ "$status" -eq 1 ]
		[[ "$output" == *"install: the build tree $BUILD is not root's alone: $finding"* ]]
		[[ "$output" == *"install: Error: not building in the build tree of Linux $RELEASE, $BUILD, which is not root's alone ($finding): nothing is changed; install the distribution's headers of Linux $RELEASE, or make the tree root's alone"* ]]
		[ -z "$(grep '^make ' "$CALLS")" ]
		[ "$(tree "$ROOT")" = "$before" ]
		[ ! -e "$ROOT/usr/lib/corvane-tools" ]
		check_headers
		[[ "$output" == *"pm.sh: missing: kernel headers for $RELEASE (the build tree $BUILD is not used: it is not root's alone: $finding)"* ]]
		[[ "$output" == *"notice: install the distribution's headers of Linux $RELEASE, or make the tree root's alone"* ]]
	done
}

@test "a build tree of root's alone builds: plain, Debian's layout (links to kbuild, the -common tree included), under a sticky directory" {
	local cases=(
		"a plain tree|:"
		"Debian's layout|rm -r \$BUILD; root_tree \$ROOT/usr/src/linux-headers-\$RELEASE; root_tree \$ROOT/usr/src/linux-headers-common; mkdir -p \$ROOT/usr/lib/linux-kbuild/scripts; ln -s ../../lib/linux-kbuild/scripts \$ROOT/usr/src/linux-headers-\$RELEASE/scripts; ln -s ../../lib/linux-kbuild/scripts \$ROOT/usr/src/linux-headers-common/scripts; echo include \$ROOT/usr/src/linux-headers-common/Makefile >\$ROOT/usr/src/linux-headers-\$RELEASE/Makefile; ln -s \$ROOT/usr/src/linux-headers-\$RELEASE \$BUILD"
		"in a sticky directory of root's|rm -r \$BUILD; mkdir -m 1777 \$W/shared; root_tree \$W/shared/linux; ln -s \$W/shared/linux \$BUILD"
		"links inside that loop or lead nowhere|ln -s .. \$BUILD/include/up; ln -s \$W/gone/x \$BUILD/gone; ln -s a \$BUILD/b; ln -s b \$BUILD/a"
	)
	local c what shape
	for c in "${cases[@]}"; do
		IFS='|' read -r what shape <<<"$c"
		echo "# $what"
		fresh
		root_tree "$BUILD"
		eval "$shape"
		inst --install
		[ "$status" -eq 0 ]
		[[ "$output" != *"not root's alone"* ]]
		grep -q "^make -C $BUILD M=" "$CALLS"
		check_headers
		[[ "$output" == *"pm.sh: found: kernel headers for $RELEASE ($BUILD)"* ]]
	done
}

# dkms as far as these cases meet it: every call a line of $CALLS; "status"
# prints $W/dkms-status, which add and remove keep; a build for a kernel
# named in $W/dkms-fails fails.
with_dkms_stub() {
	: >"$W/dkms-status"
	cat >"$BIN/dkms" <<-'STUB'
		#!/bin/sh
		echo "dkms $*" >>"$CALLS"
		k=""
		for a; do [ "$p" = -k ] && k=$a; p=$a; done
		case $1 in
		status) cat "$W/dkms-status" ;;
		add) echo "$3/$5: added" >>"$W/dkms-status" ;;
		remove) : >"$W/dkms-status" ;;
		build) ! grep -qx "$k" "$W/dkms-fails" 2>/dev/null || { echo "Error! Bad return status for module build on kernel: $k"; exit 10; } ;;
		esac
	STUB
	chmod 755 "$BIN/dkms"
}

inst_dkms() {
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" W="$W" CALLS="$CALLS" "$PKG/install" "$@"
	printf '%s\n' "$output"
}

@test "DKMS: never built in a tree that is not root's alone: the running kernel's ends the install before it changes anything, another kernel's loses the module with a note, a rollback says what it could not build again" {
	local other=6.1.0-cvn2-amd64 before
	# The running kernel's DKMS tree is the user's, though the scratch build
	# would find root's headers in /usr/src: nothing changes.
	fresh
	with_dkms_stub
	rm -r "$BUILD"
	root_tree "$ROOT/usr/src/linux-headers-$RELEASE"
	ln -s "$HOMEDIR/linux" "$BUILD"
	before=$(tree "$ROOT")
	inst_dkms --install
	[ "$status" -eq 1 ]
	[[ "$output" == *"install: Error: not building through DKMS in the build tree of Linux $RELEASE, $BUILD, which is not root's alone ($HOMEDIR belongs to the user with id 1000, not to root): nothing is changed;"* ]]
	[ -z "$(grep '^make \|^dkms' "$CALLS")" ]
	[ "$(tree "$ROOT")" = "$before" ]

	# The module was built directly for another kernel, whose tree is now
	# the user's: DKMS builds for the running kernel only.
	fresh
	echo "$other" >"$W/release"
	root_tree "$ROOT/lib/modules/$other/build"
	inst_dkms --install
	[ "$status" -eq 0 ]
	echo "$RELEASE" >"$W/release"
	root_tree "$BUILD"
	chown -R 1000 "$ROOT/lib/modules/$other/build"
	with_dkms_stub
	inst_dkms --install
	[ "$status" -eq 0 ]
	grep -q "^dkms build -m corvane_tools -v 1.0.0 -k $RELEASE " "$CALLS"
	[ -z "$(grep -- "-k $other " "$CALLS")" ]
	[[ "$output" == *"install: Note: DKMS does not build the kernel module corvane_tools for Linux $other, which had the module"* ]]
	[[ "$output" == *"its build tree $ROOT/lib/modules/$other/build is not root's alone ($ROOT/lib/modules/$other/build belongs to the user with id 1000, not to root),"* ]]
	[ ! -e "$ROOT/lib/modules/$other/extra/corvane_tools.ko" ]

	# Registered for both kernels; the same version again, DKMS failing for
	# the running one: the rollback builds the earlier registration again
	# for the running kernel only, and says that it is not whole.
	printf '%s\n' "corvane_tools/1.0.0, $RELEASE, x86_64: installed" \
		"corvane_tools/1.0.0, $other, x86_64: installed" >"$W/dkms-status"
	echo "$RELEASE" >"$W/dkms-fails"
	: >"$CALLS"
	inst_dkms --install
	[ "$status" -eq 1 ]
	rm "$W/dkms-fails"
	[[ "$output" == *"install: not building corvane_tools/1.0.0 again for Linux $other: its build tree $ROOT/lib/modules/$other/build is not root's alone"* ]]
	[[ "$output" == *"install: Error: the rollback is not complete"* ]]
	# The failing build, then the rollback's install (which builds again).
	[ "$(grep -c "^dkms build -m corvane_tools -v 1.0.0 -k $RELEASE " "$CALLS")" -eq 1 ]
	[ "$(grep -c "^dkms install -m corvane_tools -v 1.0.0 -k $RELEASE" "$CALLS")" -eq 1 ]
	[ -z "$(grep -- "-k $other " "$CALLS")" ]
}
