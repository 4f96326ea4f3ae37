#!/bin/sh
# modules.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The kernel modules built directly: the running kernel's build tree, found
# where pm.sh's check looks and trusted only when it is root's alone
# (sound_tree, over build_tree.sh's walk), one module built in the scratch
# directory (or left to DKMS, which builds it), depmod once for each kernel
# whose modules changed, and the default SIGPIPE for the programs that build
# and index them (dfl_pipe).
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# build_tree: kbuild, the running kernel's build tree, the first of the
# places pm.sh's check looks in that has an include/ directory or a
# Makefile; false when there is none.
build_tree() {
	for kbuild in "$root/lib/modules/$release/build" "$root/usr/lib/modules/$release/build" \
		"$root/usr/src/linux-headers-$release" "$root/usr/src/kernels/$release"; do
		if [ -d "$kbuild/include" ] || [ -f "$kbuild/Makefile" ]; then
			return 0
		fi
	done
	kbuild=""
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

# dfl_pipe CMD ARGS...: CMD run with SIGPIPE's default action. From the
# journal's start the script ignores SIGPIPE (hold_signals), and a program
# inherits that: dkms's "<(echo)" test and the pipes of kbuild's recipes
# then write "Broken pipe" errors into the log where they would have ended
# quietly. env's --default-signal (coreutils 8.31 and later) also undoes a
# SIGPIPE that whoever started this script ignored; without it, a subshell
# undoes the script's own. Such a program dies of a lost reader: within
# the transaction its callers take its output in (a command substitution)
# and pass it on, so that the installer's going away cannot fail it.
dfl_pipe() {
	dfl_pipe_how
	if [ "$env_dfl" = yes ]; then
		env --default-signal=PIPE "$@"
	else
		(trap - PIPE && exec "$@")
	fi
}

# dfl_pipe_exec CMD ARGS...: dfl_pipe in a subshell already (a command
# substitution, a pipeline's part), which CMD then replaces: no process of
# its own. (A caller's shell that ran dfl_pipe_how spares each subshell
# the finding.)
dfl_pipe_exec() {
	dfl_pipe_how
	if [ "$env_dfl" = yes ]; then
		exec env --default-signal=PIPE "$@"
	fi
	trap - PIPE && exec "$@"
}

# dfl_pipe_how: env_dfl "yes" when the script started with SIGPIPE ignored
# (pipe_at_entry, which the driver reads before its first trap: no trap can
# undo that) and env takes --default-signal, else "no"; found once in the
# shell that runs it (a subshell's finding is its own).
dfl_pipe_how() {
	[ -z "${env_dfl:-}" ] || return 0
	if [ "${pipe_at_entry:-}" = default ]; then
		env_dfl=no
	elif env --default-signal=PIPE true 2>/dev/null; then
		env_dfl=yes
	else
		env_dfl=no
	fi
}

# build_module NAME SRC: the module NAME of the package's sources SRC
# (modules/NAME/, with its trailing slash), for the running kernel, in a
# build tree that is root's alone: where it has a dkms.conf and the guest
# dkms, named in dkms_modules for DKMS to build (dkms_register, one build a
# kernel); else built in the scratch directory, named in modules, and
# signed under Secure Boot. kbuild is the build tree.
build_module() {
	name=$1 src=$2
	case $name in
	*[!A-Za-z0-9_-]*) die "the module directory '$name' has a name that cannot be installed" ;;
	esac
	build_tree ||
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
	if [ -f "${src}dkms.conf" ] && have_dkms; then
		if [ -z "$dkms_tree_checked" ] && [ "$kbuild" != "$root/lib/modules/$release/build" ]; then
			sound_tree "$root/lib/modules/$release/build" ||
				die "not building through DKMS in the build tree of Linux $release," \
					"$root/lib/modules/$release/build, which is not root's alone ($tree_why):" \
					"nothing is changed; $(tree_advice "$release")"
		fi
		dkms_tree_checked=1
		dfl_pipe_how
		# DKMS builds it, within the transaction: a build that fails there
		# is rolled back.
		dkms_modules="$dkms_modules $name"
		return 0
	fi
	{ mkdir "$scratch/$name" && cp -R -- "$src." "$scratch/$name"; } || die "cannot copy the sources of $name"
	say "+ make -C $kbuild M=$scratch/$name CORVANE_TOOLS_VERSION=$version modules"
	if ! dfl_pipe make -C "$kbuild" M="$scratch/$name" CORVANE_TOOLS_VERSION="$version" modules; then
		die "building the kernel module $name for Linux $release failed (the compiler's output is above)"
	fi
	[ -f "$scratch/$name/$name.ko" ] || die "the build of $name made no $name.ko"
	scratch_own "$scratch/$name/$name.ko" ||
		die "the scratch directory $scratch or the module $name.ko in it is no longer root's alone: not installing from it"
	modules="$modules $name"
	[ "$sb" != on ] || sign_built "$name" "$kbuild"
}

# depmod_for RELEASE: the module dependencies of that kernel, again. Its
# output is taken in and passed on (dfl_pipe says why); it syncs nothing
# itself, so a rollback on a full disk can run it too: within a
# transaction the index it writes is among what the commit's barrier
# syncs (touch_dir).
depmod_for() {
	[ -d "$root/lib/modules/$1" ] || return 0
	touch_dir "$root/lib/modules/$1"
	say "+ depmod -a $1"
	dfl_pipe_how
	if [ -n "$root" ]; then
		_dm=$(dfl_pipe_exec depmod -b "$root" -a "$1" 2>&1)
	else
		_dm=$(dfl_pipe_exec depmod -a "$1" 2>&1)
	fi
	_dm_st=$?
	[ -z "$_dm" ] || printf '%s\n' "$_dm" 2>/dev/null
	[ "$_dm_st" = 0 ] && return 0
	say "depmod failed for Linux $1"
	return 1
}

# depmod_all FILE: depmod once for each kernel FILE lists, in the order
# they first came. FILE has a line per change to a kernel's modules, the
# kernel's release; "= RELEASE" says that DKMS indexed that kernel after
# the changes before it (a dkms without --no-depmod), which a later change
# undoes.
depmod_all() {
	# (Without a program: the releases in the order they first came, and
	# those whose last line is a change, " RELEASE " each.)
	_order="" _dirty=" "
	while read -r _a _b _rest; do
		if [ "$_a" = = ]; then _k=$_b _d=""; else _k=$_a _d=1; fi
		[ -n "$_k" ] || continue
		case $nl$_order in *"$nl$_k$nl"*) ;; *) _order=$_order$_k$nl ;; esac
		case $_dirty in *" $_k "*) _dirty="${_dirty%%" $_k "*} ${_dirty#*" $_k "}" ;; esac
		[ -z "$_d" ] || _dirty="$_dirty$_k "
	done <"$1" || return 1
	while [ -n "$_order" ]; do
		_k=${_order%%"$nl"*}
		_order=${_order#*"$nl"}
		case $_dirty in *" $_k "*) depmod_for "$_k" || return 1 ;; esac
	done
}
