#!/bin/sh
# modules.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The kernel modules built directly: the running kernel's build tree, found
# where pm.sh's check looks and trusted only when it is root's alone
# (sound_tree, over build_tree.sh's walk), one module built in the scratch
# directory, and depmod for the kernels whose modules changed.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# build_tree: the running kernel's build tree, the first of the places
# pm.sh's check looks in that has an include/ directory or a Makefile.
build_tree() {
	for _dir in "$root/lib/modules/$release/build" "$root/usr/lib/modules/$release/build" \
		"$root/usr/src/linux-headers-$release" "$root/usr/src/kernels/$release"; do
		if [ -d "$_dir/include" ] || [ -f "$_dir/Makefile" ]; then
			printf '%s\n' "$_dir"
			return 0
		fi
	done
	return 1
}

# sound_tree DIR: true when the build tree DIR is root's alone (a tree that
# is not there is no finding: nothing is built in it); else says what was
# found, ten findings at most, and sets tree_why to the first.
sound_tree() {
	_found=$(tree_findings "$1")
	tree_why=${_found%%"
"*}
	[ -n "$_found" ] || return 0
	printf '%s\n' "$_found" | head -n 10 | while IFS= read -r _l; do
		say "the build tree $1 is not root's alone: $_l"
	done
	[ "$(printf '%s\n' "$_found" | wc -l)" -le 10 ] || say "the build tree $1 is not root's alone: and more"
	return 1
}

# tree_advice RELEASE: what to do about the build tree of that kernel.
tree_advice() {
	printf '%s\n' "install the distribution's headers of Linux $1, or make the tree root's alone"
}

# build_module NAME SRC: the module NAME of the package's sources SRC
# (modules/NAME/, with its trailing slash) built in the scratch directory
# for the running kernel, in a build tree that is root's alone; then named
# in dkms_modules when DKMS is to build it again (it has a dkms.conf and
# the guest dkms), else in modules, signed under Secure Boot. kbuild is the
# build tree.
build_module() {
	name=$1 src=$2
	case $name in
	*[!A-Za-z0-9_-]*) die "the module directory '$name' has a name that cannot be installed" ;;
	esac
	kbuild=$(build_tree) ||
		die "the build tree of the running kernel is missing (none of $root/lib/modules/$release/build," \
			"$root/usr/lib/modules/$release/build, $root/usr/src/linux-headers-$release," \
			"$root/usr/src/kernels/$release): install the kernel headers of Linux $release"
	# Root runs make in the tree, and DKMS in /lib/modules/<release>/build:
	# another user's tree would run that user's lines as root.
	if [ -z "$tree_checked" ]; then
		sound_tree "$kbuild" ||
			die "not building in the build tree of Linux $release, $kbuild, which is not root's alone" \
				"($tree_why): nothing is changed; $(tree_advice "$release")"
		tree_checked=1
	fi
	if [ -z "$dkms_tree_checked" ] && [ -f "${src}dkms.conf" ] && have_dkms; then
		if [ "$kbuild" != "$root/lib/modules/$release/build" ]; then
			sound_tree "$root/lib/modules/$release/build" ||
				die "not building through DKMS in the build tree of Linux $release," \
					"$root/lib/modules/$release/build, which is not root's alone ($tree_why):" \
					"nothing is changed; $(tree_advice "$release")"
		fi
		dkms_tree_checked=1
	fi
	{ mkdir "$scratch/$name" && cp -R -- "$src." "$scratch/$name"; } || die "cannot copy the sources of $name"
	say "+ make -C $kbuild M=$scratch/$name CORVANE_TOOLS_VERSION=$version modules"
	if ! make -C "$kbuild" M="$scratch/$name" CORVANE_TOOLS_VERSION="$version" modules; then
		die "building the kernel module $name for Linux $release failed (the compiler's output is above)"
	fi
	[ -f "$scratch/$name/$name.ko" ] || die "the build of $name made no $name.ko"
	scratch_own "$scratch/$name/$name.ko" ||
		die "the scratch directory $scratch or the module $name.ko in it is no longer root's alone: not installing from it"
	if [ -f "${src}dkms.conf" ] && have_dkms; then
		# Built here only to know that it builds: DKMS builds it again.
		dkms_modules="$dkms_modules $name"
		return 0
	fi
	modules="$modules $name"
	[ "$sb" != on ] || sign_built "$name" "$kbuild"
}

# depmod_for RELEASE: the module dependencies of that kernel, again.
depmod_for() {
	[ -d "$root/lib/modules/$1" ] || return 0
	say "+ depmod -a $1"
	if [ -n "$root" ]; then
		depmod -b "$root" -a "$1"
	else
		depmod -a "$1"
	fi || {
		say "depmod failed for Linux $1"
		return 1
	}
}

# depmod_all FILE: depmod for each release FILE lists.
depmod_all() {
	sort -u "$1" | while IFS= read -r r; do depmod_for "$r" || exit 1; done
}
