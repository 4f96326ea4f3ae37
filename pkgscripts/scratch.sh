#!/bin/sh
# scratch.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The run's scratch directory (the module build and every temporary file),
# root's and 0700 in a place that no other user can change, and the closing
# notes that the end of the output repeats.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# new_scratch: the scratch directory, root's and 0700, in a place no other
# user can change (the top comment says where).
new_scratch() {
	_base=""
	for _c in ${TMPDIR:+"$TMPDIR"} /tmp /var/tmp; do
		if root_only "$_c"; then
			_base=$_c
			break
		fi
		[ "$_c" != "${TMPDIR:-}" ] ||
			say "not using TMPDIR=$TMPDIR for the scratch directory: it is not a directory that only root can change"
	done
	[ -n "$_base" ] || die "no directory for the scratch files that only root can change (TMPDIR, /tmp, /var/tmp)"
	scratch=$(mktemp -d "$_base/cvn-install.XXXXXX") || die "cannot make a scratch directory in $_base"
	scratch_id=$(stat -c '%d:%i %u %a' -- "$scratch") || die "cannot make a scratch directory in $_base"
	[ "${scratch_id#* }" = "0 700" ] || die "the scratch directory $scratch is not root's alone"
	new_manifest=$scratch/manifest
	dirs_to_drop=$scratch/dirs
	releases=$scratch/releases
	notices=$scratch/notices
	{ true >"$new_manifest" && true >"$dirs_to_drop" && true >"$releases" && true >"$notices"; } ||
		die "cannot write to $scratch"
}

# scratch_own FILE: true when the scratch directory is still the one this
# run made, root's alone, and FILE in it a regular file of root's that no
# one else can write.
scratch_own() {
	{ [ -f "$1" ] && [ ! -L "$1" ]; } || return 1
	# Two lines: the directory's, then the file's owner, mode and links.
	_own=$(stat -c '%d:%i %u %a|%u %A %h' -- "$scratch" "$1" 2>/dev/null) || return 1
	[ "${_own%%|*}" = "$scratch_id" ] || return 1
	_own=${_own##*|}
	# shellcheck disable=SC2086 # three words: owner, mode and links
	set -- $_own
	[ "$1" = 0 ] && [ "$3" = 1 ] && case $2 in -????-??-?) true ;; *) false ;; esac
}

# notice LINE...: a line for the closing notes, which the end of the output
# repeats where no one can miss them among the compilers' lines.
notice() {
	printf '%s\n' "$@" >>"$notices" || die "cannot write $notices"
}

# show_notices: the closing notes, if any.
show_notices() {
	[ -s "$notices" ] || return 0
	while IFS= read -r _line; do
		say "Note: $_line"
	done <"$notices"
}
