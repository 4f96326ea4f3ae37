#!/bin/sh
# journal.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The transaction of an install or upgrade: the journal
# /usr/lib/corvane-tools/journal names each change before it is made and is
# synced before it (begin), every file is written beside its target, synced
# and renamed over it (place, make_dirs, take_out) and recorded for the
# manifest (record); the commit line ends it (commit, finish_journal), and
# a failed step, SIGTERM, or the next run after a kill undoes it newest
# change first (rollback, recover). The journal's lines are in
# docs/package.md, "All or nothing".
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# mode_for REL: the mode of an installed file, by its kind.
mode_for() {
	case $1 in
	"$LIBREL/install" | "$LIBREL"/installer/*) echo 755 ;;
	*/bin/* | */sbin/* | bin/* | sbin/*)
		case ${1%/*} in
		*/bin | */sbin | bin | sbin) echo 755 ;;
		*) echo 644 ;;
		esac
		;;
	*) echo 644 ;;
	esac
}

# beside REL SUFFIX: the path of the file kept beside $root/REL while it is
# replaced (SUFFIX new: the one being written; old: the one it replaces).
beside() {
	case $1 in
	*/*) printf '%s\n' "$root/${1%/*}/.${1##*/}.cvn-$2" ;;
	*) printf '%s\n' "$root/.$1.cvn-$2" ;;
	esac
}

# parent_of REL: the directory that holds $root/REL.
parent_of() {
	case $1 in
	*/*) printf '%s\n' "$root/${1%/*}" ;;
	*) printf '%s\n' "${root:-/}" ;;
	esac
}

# journal LINE: one change, recorded and synced before it is made.
journal() {
	printf '%s\n' "$1" >>"$JOURNAL" && sync -- "$JOURNAL"
}

# begin: the journal started (with the directories it needs), signals held.
# A SIGTERM while it starts the journal waits until the journal is there to
# be rolled back.
begin() {
	hold_signals
	_term=""
	trap '_term=1' TERM
	set -- "$LIBREL" ""
	while [ ! -d "$root/$1" ]; do
		set -- "$1" "$1
$2"
		case $1 in
		*/*) set -- "${1%/*}" "$2" ;;
		*) break ;;
		esac
	done
	_made=$2
	for _d in $_made; do
		{ mkdir -- "$root/$_d" && chown 0:0 "$root/$_d" && chmod 755 "$root/$_d"; } ||
			{ unbegin "$_made"; die "cannot make /$_d"; }
	done
	# The journal's first write names the directories made for it.
	# shellcheck disable=SC2086 # one directory a word
	{ { echo begin && { [ -z "$_made" ] || printf 'd %s\n' $_made; }; } >"$JOURNAL" &&
		sync -- "$JOURNAL" "$LIBDIR" "$(parent_of "$LIBREL")"; } ||
		{ unbegin "$_made"; die "cannot write the journal /$LIBREL/journal"; }
	txn=open
	trap 'on_signal 143 SIGTERM' TERM
	[ -z "$_term" ] || on_signal 143 SIGTERM
	for _d in $_made; do
		printf 'd 755 - %s\n' "$_d" >>"$new_manifest" || die "cannot write $new_manifest"
	done
}

# unbegin DIRS: what a begin that failed made, taken out again.
unbegin() {
	rm -f -- "$JOURNAL"
	# shellcheck disable=SC2086 # one directory a word
	for _d in $(printf '%s\n' $1 | sort -r); do rmdir -- "$root/$_d" 2>/dev/null; done
}

# commit: the transaction done; what it replaced goes, then the journal.
# From here on there is nothing to roll back: SIGTERM too waits for the end.
commit() {
	trap '' TERM
	journal commit || die "cannot write the journal /$LIBREL/journal"
	txn=committed
	finish_journal
}

# finish_journal: after a commit, the old files kept beside their
# replacements are removed, then the directories the commit emptied (e),
# then the journal.
finish_journal() {
	list_entries journal "$JOURNAL" | while read -r _k _t _rel; do
		if [ "$_k" != + ]; then
			refuse_entry journal "$_t" "$_rel"
			continue
		fi
		safe_rel "$_rel" || continue
		case $_t in
		o | n) rm -f -- "$(beside "$_rel" old)" "$(beside "$_rel" new)" ;;
		esac
	done
	list_entries journal "$JOURNAL" | while read -r _k _t _rel; do
		{ [ "$_k" = + ] && [ "$_t" = e ] && safe_rel "$_rel"; } || continue
		rmdir -- "$root/$_rel" 2>/dev/null && say "removed /$_rel, which this version no longer has"
	done
	rm -f -- "$JOURNAL" && sync -- "$LIBDIR"
}

# rollback: the journal's changes undone, newest first, and the journal
# removed; what cannot be undone is said, and the journal then stays for the
# next run to try again. It writes nothing to disk but what it puts back (a
# full disk is one of the reasons for it): the journal is read backwards
# through a pipe, and the loop's findings come back on it.
rollback() {
	[ -f "$JOURNAL" ] || { txn=""; return 0; }
	say "rolling back the changes of this run"
	exec 3>&1
	_res=$(list_entries journal "$JOURNAL" | awk '{ l[NR] = $0 } END { for (i = NR; i > 0; i--) print l[i] }' | {
		_bad=0 _rels="" _dkms="" _lib=""
		while read -r _k _t _rel _rest; do
			if [ "$_k" != + ]; then
				refuse_entry journal "$_t" "$_rel"
				continue
			fi
			[ "$_t" = begin ] || [ "$_t" = commit ] || safe_rel "$_rel" || continue
			_ok=1
			case $_t in
			n) rm -f -- "$root/$_rel" "$(beside "$_rel" new)" || _ok="" ;;
			o)
				_old=$(beside "$_rel" old)
				rm -f -- "$(beside "$_rel" new)"
				# A link to the file still in place: it was never replaced.
				_id=$(stat -c %d:%i -- "$_old" 2>/dev/null)
				if [ -n "$_id" ] && [ "$_id" = "$(stat -c %d:%i -- "$root/$_rel" 2>/dev/null)" ]; then
					rm -f -- "$_old" || _ok=""
				elif [ -e "$_old" ] || [ -L "$_old" ]; then
					mv -f -- "$_old" "$root/$_rel" || _ok=""
				fi
				;;
			d)
				case $LIBREL/ in
				"$_rel"/*) _lib="$_lib $_rel" ;; # once the journal in it is gone
				*) rmdir -- "$root/$_rel" 2>/dev/null || [ ! -d "$root/$_rel" ] || _ok="" ;;
				esac
				;;
			k)
				_dkms=1
				if have_dkms && dkms_registered "${_rel%%/*}" "${_rel#*/}"; then
					dkms_cmd remove "$_rel" --all || _ok=""
				fi
				;;
			u)
				_dkms=1
				dkms_reregister "${_rel%%/*}" "${_rel#*/}" "$_rest" || _ok=""
				;;
			esac
			case $_rel in
			lib/modules/*/*)
				_r=${_rel#lib/modules/}
				_rels="$_rels ${_r%%/*}"
				;;
			esac
			[ -n "$_ok" ] || { say "could not undo the change of /$_rel ($_t)"; _bad=1; }
		done >&3
		printf '%s|%s|%s|%s\n' "$_bad" "$_rels" "$_dkms" "$_lib"
	})
	exec 3>&-
	_bad=${_res%%|*} _res=${_res#*|}
	_rels=${_res%%|*} _res=${_res#*|}
	_dkms=${_res%%|*} _lib=${_res#*|}
	[ -z "$_dkms" ] || _rels="$_rels $release"
	# depmod replaces its index whole or not at all: one that fails leaves
	# the index of before, which is what the files are again.
	# shellcheck disable=SC2086 # one release a word
	for _r in $(printf '%s\n' $_rels | sort -u); do
		depmod_for "$_r" || say "the module index of Linux $_r may be out of date: run \"depmod -a $_r\""
	done
	if [ "$_bad" != 0 ]; then
		say "Error: the rollback is not complete: the journal /$LIBREL/journal stays, and the next run of this script completes it"
		txn=""
		return 1
	fi
	rm -f -- "$JOURNAL"
	for _d in $_lib; do rmdir -- "$root/$_d" 2>/dev/null; done
	sync -- "$(parent_of "$LIBREL")" "$root/${LIBREL%%/*}" 2>/dev/null
	txn=""
	say "rolled back: the system is as it was before this run"
}

# recover: a journal left by a run that was killed is finished (it had
# committed) or rolled back, before anything else.
recover() {
	[ -f "$JOURNAL" ] || return 0
	hold_signals
	release=$(uname -r) || release=""
	if [ "$(tail -n 1 "$JOURNAL")" = commit ]; then
		say "finishing the install that an earlier run committed"
		finish_journal || die "cannot remove the journal /$LIBREL/journal"
	else
		say "an earlier run was interrupted (its journal /$LIBREL/journal is there)"
		rollback || exit 1
	fi
}

# make_dirs REL: creates $root/REL and the parents it lacks, root's with mode
# 0755, each journaled first and recorded in the new manifest, from the top
# down.
make_dirs() {
	set -- "$1" ""
	while [ -n "$1" ] && [ ! -d "$root/$1" ]; do
		if [ -e "$root/$1" ] || [ -L "$root/$1" ]; then
			say "/$1 is in the way of a directory"
			return 1
		fi
		set -- "$1" "$1
$2"
		case $1 in
		*/*) set -- "${1%/*}" "$2" ;;
		*) set -- "" "$2" ;;
		esac
	done
	printf '%s' "$2" | while IFS= read -r d; do
		[ -n "$d" ] || continue
		journal "d $d" || exit 1
		{ mkdir -- "$root/$d" && chown 0:0 "$root/$d" && chmod 755 "$root/$d"; } || exit 1
		sync -- "$(parent_of "$d")" || exit 1
		printf 'd 755 - %s\n' "$d" >>"$new_manifest" || exit 1
	done
}

# place SRC REL [MODE]: writes SRC to $root/REL, root's with MODE (else the
# mode of its kind), through a file beside it that is synced and renamed
# over it; journaled first, the file it replaces kept until the commit.
place() {
	case $2 in
	*/*) make_dirs "${2%/*}" || return 1 ;;
	esac
	set -- "$1" "$2" "${3:-$(mode_for "$2")}" "$root/$2" "$(beside "$2" new)" "$(beside "$2" old)"
	# mv would move the file into a directory that stands at the target.
	if [ -d "$4" ] && [ ! -L "$4" ]; then
		say "/$2 is a directory"
		return 1
	fi
	if [ -e "$4" ] || [ -L "$4" ]; then
		journal "o $2" || return 1
		rm -f -- "$6" || return 1
		ln -P -- "$4" "$6" 2>/dev/null || cp -P -p -- "$4" "$6" || return 1
	else
		journal "n $2" || return 1
	fi
	rm -f -- "$5" &&
		cp -- "$1" "$5" && chown 0:0 "$5" && chmod "$3" "$5" && sync -- "$5" &&
		mv -f -- "$5" "$4" && sync -- "$(parent_of "$2")"
}

# take_out REL: removes $root/REL within the transaction (kept beside it
# until the commit).
take_out() {
	[ -e "$root/$1" ] || [ -L "$root/$1" ] || return 0
	journal "o $1" || return 1
	mv -f -- "$root/$1" "$(beside "$1" old)" && sync -- "$(parent_of "$1")"
}

# record TYPE FILE REL: a manifest line for the file just placed at REL.
record() {
	{ _mode=$(stat -c %a -- "$2") && _sum=$(sha256 "$2") && [ -n "$_sum" ]; } ||
		die "cannot read back /$3 for the manifest"
	printf '%s %s %s %s\n' "$1" "$_mode" "$_sum" "$3" >>"$new_manifest" ||
		die "cannot write $new_manifest"
}
