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

# mode_of REL: _mode, the mode of an installed file, by its kind.
mode_of() {
	case $1 in
	"$LIBREL/install" | "$LIBREL"/installer/*) _mode=755 ;;
	*/bin/* | */sbin/* | bin/* | sbin/*)
		case ${1%/*} in
		*/bin | */sbin | bin | sbin) _mode=755 ;;
		*) _mode=644 ;;
		esac
		;;
	*) _mode=644 ;;
	esac
}

# beside_of REL SUFFIX: _beside, the path of the file kept beside $root/REL
# while it is replaced (SUFFIX new: the one being written; old: the one it
# replaces).
beside_of() {
	case $1 in
	*/*) _beside=$root/${1%/*}/.${1##*/}.cvn-$2 ;;
	*) _beside=$root/.$1.cvn-$2 ;;
	esac
}

# dir_of REL: _dir, the directory that holds $root/REL; parent_of REL
# prints it (for a caller that wants it in a command substitution).
dir_of() {
	case $1 in
	*/*) _dir=$root/${1%/*} ;;
	*) _dir=${root:-/} ;;
	esac
}
parent_of() {
	dir_of "$1" && printf '%s\n' "$_dir"
}

# journal LINE: one change, recorded and synced before it is made.
journal() {
	printf '%s\n' "$1" >>"$JOURNAL" && journal_sync && journaled=$journaled$1$nl
}

# journal_sync: the journal on disk, and begin's directories with it the
# first time.
journal_sync() {
	if [ -n "$begun" ]; then
		dir_of "$LIBREL"
		sync -- "$JOURNAL" "$LIBDIR" "$_dir" || return 1
		begun=""
	else
		sync -- "$JOURNAL"
	fi
}

# journaled: the lines this run wrote to the journal, from its begin on
# (finish_journal reads these rather than the file, which only an earlier
# run's journal needs checked); begun: begin's lines not synced yet.
journaled="" begun=""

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
	set --
	for _d in $_made; do set -- "$@" "$root/$_d"; done
	if [ "$#" -gt 0 ] && ! install -d -m 755 -o 0 -g 0 -- "$@"; then
		for _d in $_made; do [ -d "$root/$_d" ] || break; done
		unbegin "$_made"
		die "cannot make /$_d"
	fi
	# The journal's first write names the directories made for it; it is
	# synced with the first batch's lines, and the two directories with it
	# (begun), before that batch changes anything.
	# shellcheck disable=SC2086 # one directory a word
	{ echo begin && { [ -z "$_made" ] || printf 'd %s\n' $_made; }; } >"$JOURNAL" ||
		{ unbegin "$_made"; die "cannot write the journal /$LIBREL/journal"; }
	journaled="begin$nl" begun=1
	touch_dir "$LIBDIR"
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
	# Everything the run wrote is on disk before the commit line is.
	set --
	_rest=$touched
	while [ -n "$_rest" ]; do
		set -- "$@" "${_rest%%"$nl"*}"
		_rest=${_rest#*"$nl"}
	done
	sync_fs "$@" || die "cannot write what this run installed to disk"
	trap '' TERM
	journal commit || die "cannot write the journal /$LIBREL/journal"
	txn=committed
	finish_journal
}

# finish_journal: after a commit, the old files kept beside their
# replacements are removed, then the directories the commit emptied (e),
# then the journal.
finish_journal() {
	if [ -n "$journaled" ]; then
		# This run's own lines, each checked before it was written.
		_lines="" _rest=$journaled
		while [ -n "$_rest" ]; do
			_lines="$_lines+ ${_rest%%"$nl"*}$nl"
			_rest=${_rest#*"$nl"}
		done
		finish_entries <<EOF
$_lines
EOF
	else
		list_entries journal "$JOURNAL" | finish_entries
	fi
}

# finish_entries: for each entry read ("+ LINE" to follow, "- TYPE PATH"
# refused), the old and new files beside the targets removed, in one rm,
# and the stages; then the directories the commit emptied, each said; the
# journal last (with the rest when no directory is to go). Its removal
# need not wait for the disk: a committed journal that comes back after a
# crash is finished again, which changes nothing.
finish_entries() {
	set --
	_empty=""
	while read -r _k _t _rel; do
		[ -n "$_k" ] || continue
		if [ "$_k" != + ]; then
			refuse_entry journal "$_t" "$_rel"
			continue
		fi
		safe_rel "$_rel" || continue
		case $_t in
		o | n)
			for _sfx in old new; do
				beside_of "$_rel" "$_sfx"
				if [ -e "$_beside" ] || [ -L "$_beside" ]; then set -- "$@" "$_beside"; fi
			done
			;;
		e) _empty=$_empty$_rel$nl ;;
		s) [ ! -d "$root/$_rel" ] || set -- "$@" "$root/$_rel" ;;
		esac
	done
	# (Stages are directories: rm -r, for one that a killed run left full.)
	if [ -z "$_empty" ]; then
		rm -rf -- "$@" "$JOURNAL"
		return
	fi
	[ "$#" = 0 ] || rm -rf -- "$@"
	while [ -n "$_empty" ]; do
		_rel=${_empty%%"$nl"*}
		_empty=${_empty#*"$nl"}
		rmdir -- "$root/$_rel" 2>/dev/null && say "removed /$_rel, which this version no longer has"
	done
	rm -f -- "$JOURNAL"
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
			n) beside_of "$_rel" new && rm -f -- "$root/$_rel" "$_beside" || _ok="" ;;
			s) rm -rf -- "$root/${_rel:?}" || _ok="" ;;
			o)
				beside_of "$_rel" new
				rm -f -- "$_beside"
				beside_of "$_rel" old
				_old=$_beside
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
	dir_of "$LIBREL"
	sync -- "$_dir" "$root/${LIBREL%%/*}" 2>/dev/null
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

# place SRC REL [MODE]: writes SRC to $root/REL, root's with MODE (else the
# mode of its kind): a batch of one (batch_place).
place() {
	batch_start
	batch_add "$1" "$2" "${3:-}" -
	batch_place
}

# A batch: the files that one step writes, placed together so that the
# cost of a file is its copy and not a dozen programs (batch_start,
# batch_add, batch_place). Item I is in _bs_I (its source), _br_I (REL),
# _bm_I (its mode), _bt_I (its manifest type, "-" for none) and, once
# planned, _bk_I (n: new, o: it replaces a file).
nl='
'
# The directories that the run wrote into, for the barrier of the commit
# (touch_dir).
touched=""
# The stage of a directory: where the files placed in it are written first;
# stages, those this run made (absolute paths, a line each).
STAGE=.corvane-tools.cvn-stage
stages=""

# batch_start: a new, empty batch.
batch_start() {
	_bn=0
}

# batch_add SRC REL MODE TYPE: SRC to be written to $root/REL, root's with
# MODE ("": the mode of its kind), recorded in the new manifest as TYPE (f,
# c, m; "-": not recorded).
batch_add() {
	_bn=$((_bn + 1))
	eval "_bs_$_bn=\$1 _br_$_bn=\$2 _bm_$_bn=\$3 _bt_$_bn=\$4"
}

# batch_item I: the item's fields in _s, _r, _m, _ty, _k.
batch_item() {
	eval "_s=\$_bs_$1 _r=\$_br_$1 _m=\$_bm_$1 _ty=\$_bt_$1 _k=\${_bk_$1:-}"
}

# touch_dir DIR: DIR (an absolute path) among the directories written to.
touch_dir() {
	case $nl$touched in
	*"$nl$1$nl"*) ;;
	*) touched=$touched$1$nl ;;
	esac
}

# plan_dirs REL: the directories that $root/REL needs and that neither are
# there nor are planned already, appended to _bd from the top down.
plan_dirs() {
	set -- "$1" ""
	while [ -n "$1" ] && [ ! -d "$root/$1" ]; do
		case $nl$_bd in *"$nl$1$nl"*) break ;; esac
		if [ -e "$root/$1" ] || [ -L "$root/$1" ]; then
			say "/$1 is in the way of a directory"
			return 1
		fi
		set -- "$1" "$1$nl$2"
		case $1 in
		*/*) set -- "${1%/*}" "$2" ;;
		*) set -- "" "$2" ;;
		esac
	done
	_bd=$_bd$2
}

# sync_fs PATH...: everything written on the file systems that hold the
# PATHs is on disk: one syncfs a file system (the PATHs of one device
# count once), not an fsync a file. The devices of the PATHs are asked
# once a run (_devs_of: "PATH" and "DEVICE" lines by turns).
_devs_of=""
sync_fs() {
	# (Only those that are there: a directory emptied may be gone.)
	_ask=""
	for _p; do
		if [ -e "$_p" ]; then
			set -- "$@" "$_p"
			case $nl$_devs_of in *"$nl$_p$nl"*) ;; *) _ask=1 ;; esac
		fi
		shift
	done
	[ "$#" -gt 0 ] || return 0
	if [ -n "$_ask" ]; then
		_devs=$(stat -c %d -- "$@") || return 1
		for _p; do
			_devs_of=$_devs_of$_p$nl${_devs%%"$nl"*}$nl
			_devs=${_devs#*"$nl"}
		done
	fi
	# Each PATH in turn moves to the end, kept when its device is new.
	_seen=" "
	for _p; do
		_dev=$nl$_devs_of
		_dev=${_dev#*"$nl$_p$nl"}
		_dev=${_dev%%"$nl"*}
		case $_seen in
		*" $_dev "*) ;;
		*) _seen="$_seen$_dev " && set -- "$@" "$1" ;;
		esac
		shift
	done
	sync -f -- "$@"
}

# batch_place: the batch's files written, journaled first; the failure is
# said, and batch_failed names the file (a REL) that could not be written.
#
# Every file is written into a directory beside its target, the stage
# (DIR/.corvane-tools.cvn-stage, one a directory), and renamed from there
# over it, so that no target is ever a file half written. What must be on
# disk before what (a kill or a power cut at any point leaves what the next
# run rolls back or finishes):
#   1. the journal's lines of the whole batch ("d" each new directory, "s"
#      each new stage, "n" each new file, "o" each file replaced), one
#      fsync, before anything they name is changed: a rollback undoes a
#      line whose change was never made as well (nothing to remove, the old
#      file still in place); a batch that makes nothing in sight before its
#      renames (no directory, no stage, no link: new files into stages this
#      run made) leaves that to the syncfs of 2.;
#   2. the directories made, the stages, the links that keep the replaced
#      files (.NAME.cvn-old; where no link can be made, a copy written in
#      the stage, synced and renamed there) and the new files in the stages
#      (those of one stage and mode with one install), then a syncfs of the
#      file systems written to: no rename may reach the disk before the
#      content it names or the link that keeps the old file;
#   3. the renames, the files of one stage with one mv (the stages stay,
#      empty, for the next batch, until finish_journal removes them);
#   4. (commit) a syncfs of every file system the run wrote to (touched:
#      the batches' directories, and DKMS's tree and the module directories
#      that dkms and depmod wrote to), before the commit line is written and
#      synced: what the commit says is done is on disk.
batch_place() {
	batch_failed="" _bd="" _jl="" _bdirs=""
	_i=1
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		batch_failed=$_r
		[ -n "$_m" ] || { mode_of "$_r" && _m=$_mode && eval "_bm_$_i=\$_m"; }
		_to=$root/$_r
		case $_r in
		*/*) ;;
		*)
			say "/$_r is not in a directory of the tools"
			return 1
			;;
		esac
		# mv would move the file into a directory that stands at the target.
		if [ -d "$_to" ] && [ ! -L "$_to" ]; then
			say "/$_r is a directory"
			return 1
		fi
		if [ -e "$_to" ] || [ -L "$_to" ]; then _k=o; else _k=n; fi
		eval "_bk_$_i=\$_k"
		plan_dirs "${_r%/*}" || return 1
		case $nl$_bdirs in *"$nl${_r%/*}$nl"*) ;; *) _bdirs=$_bdirs${_r%/*}$nl ;; esac
		_jl="$_jl$_k $_r$nl"
		_i=$((_i + 1))
	done
	batch_failed=$_br_1
	# 1. The journal.
	_dl="" _rest=$_bd
	while [ -n "$_rest" ]; do
		_dl="${_dl}d ${_rest%%"$nl"*}$nl"
		_rest=${_rest#*"$nl"}
	done
	# (A stage this run made already is there still, empty: it goes at the
	# finish.)
	_rest=$_bdirs _new=""
	while [ -n "$_rest" ]; do
		_d=${_rest%%"$nl"*}
		_rest=${_rest#*"$nl"}
		case $nl$stages in
		*"$nl$root/$_d/$STAGE$nl"*) ;;
		*) _dl="${_dl}s $_d/$STAGE$nl" _new=$_new$_d$nl ;;
		esac
	done
	# A batch that changes nothing in sight before the files are on disk
	# (no directory to make, no stage, no file to replace) has its lines
	# made durable by that sync (2.), which then holds the journal's file
	# system too; any other syncs them first.
	printf '%s' "$_dl$_jl" >>"$JOURNAL" || return 1
	journaled=$journaled$_dl$_jl
	_quiet=""
	case "$_dl$nl$_jl" in
	*"${nl}o "*) ;;
	"$nl"*) [ -n "$begun" ] || _quiet=1 ;;
	esac
	[ -n "$_quiet" ] || journal_sync || return 1
	# 2. The directories and the stages, root's with mode 0755 (a stage that
	# a run killed outright left goes first) ...
	set --
	_rest=$_bd
	while [ -n "$_rest" ]; do
		set -- "$@" "$root/${_rest%%"$nl"*}"
		_rest=${_rest#*"$nl"}
	done
	_rest=$_new
	while [ -n "$_rest" ]; do
		_st=$root/${_rest%%"$nl"*}/$STAGE
		_rest=${_rest#*"$nl"}
		if [ -e "$_st" ] || [ -L "$_st" ]; then rm -rf -- "$_st" || return 1; fi
		set -- "$@" "$_st"
		stages=$stages$_st$nl
		touch_dir "${_st%/*}"
	done
	if [ "$#" -gt 0 ] && ! install -d -m 755 -o 0 -g 0 -- "$@"; then
		_i=1
		while [ "$_i" -le "$_bn" ]; do
			batch_item "$_i"
			[ -d "$root/${_r%/*}/$STAGE" ] || { batch_failed=$_r && return 1; }
			_i=$((_i + 1))
		done
		return 1
	fi
	_rest=$_bd
	while [ -n "$_rest" ]; do
		printf 'd 755 - %s\n' "${_rest%%"$nl"*}" >>"$new_manifest" || return 1
		_rest=${_rest#*"$nl"}
	done
	# ... the old files kept (a link, or a copy where no link can be made:
	# written in the stage and renamed beside the target once it is whole
	# and on disk, since a rollback puts what it finds there back over the
	# target, whose inode it is not) ...
	set --
	_i=1
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		[ "$_k" != o ] || { beside_of "$_r" old && set -- "$@" "$_beside"; }
		_i=$((_i + 1))
	done
	if [ "$#" -gt 0 ]; then
		rm -f -- "$@" || return 1
		set --
		_copies=""
		_i=1
		while [ "$_i" -le "$_bn" ]; do
			batch_item "$_i"
			if [ "$_k" = o ]; then
				batch_failed=$_r
				beside_of "$_r" old
				if ! ln -P -- "$root/$_r" "$_beside" 2>/dev/null; then
					_st=$root/${_r%/*}/$STAGE
					cp -P -p -- "$root/$_r" "$_st/${_beside##*/}" || return 1
					_copies=$_copies$_r$nl
					set -- "$@" "$_st"
				fi
			fi
			_i=$((_i + 1))
		done
		if [ -n "$_copies" ]; then
			sync_fs "$@" || return 1
			while [ -n "$_copies" ]; do
				_r=${_copies%%"$nl"*}
				_copies=${_copies#*"$nl"}
				batch_failed=$_r
				beside_of "$_r" old
				mv -f -- "$root/${_r%/*}/$STAGE/${_beside##*/}" "$_beside" || return 1
			done
		fi
	fi
	# ... the new files in the stages, root's with their modes (those of a
	# stage and a mode named as their sources with one install) ...
	_i=1 _grouped=""
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		batch_failed=$_r
		_st=$root/${_r%/*}/$STAGE
		if [ "${_s##*/}" != "${_r##*/}" ]; then
			install -m "$_m" -o 0 -g 0 -- "$_s" "$_st/${_r##*/}" || return 1
		else
			case $nl$_grouped in
			*"$nl$_m ${_r%/*}$nl"*) ;;
			*)
				_grouped="$_grouped$_m ${_r%/*}$nl"
				set --
				_j=$_i
				while [ "$_j" -le "$_bn" ]; do
					eval "_js=\$_bs_$_j _jr=\$_br_$_j _jm=\$_bm_$_j"
					if [ "$_jm" = "$_m" ] && [ "${_jr%/*}" = "${_r%/*}" ] && [ "${_js##*/}" = "${_jr##*/}" ]; then
						set -- "$@" "$_js"
					fi
					_j=$((_j + 1))
				done
				install -m "$_m" -o 0 -g 0 -t "$_st" -- "$@" || { batch_missing "${_r%/*}"; return 1; }
				;;
			esac
		fi
		_i=$((_i + 1))
	done
	# ... and all of it on disk.
	set --
	_rest=$_bdirs
	while [ -n "$_rest" ]; do
		set -- "$@" "$root/${_rest%%"$nl"*}"
		_rest=${_rest#*"$nl"}
	done
	[ -z "$_quiet" ] || set -- "$@" "$LIBDIR"
	sync_fs "$@" || return 1
	# 3. The renames, a stage at a time.
	_rest=$_bdirs
	while [ -n "$_rest" ]; do
		_d=${_rest%%"$nl"*}
		_rest=${_rest#*"$nl"}
		set --
		_i=1
		while [ "$_i" -le "$_bn" ]; do
			batch_item "$_i"
			[ "${_r%/*}" != "$_d" ] || { batch_failed=$_r && set -- "$@" "$root/$_d/$STAGE/${_r##*/}"; }
			_i=$((_i + 1))
		done
		mv -f -- "$@" "$root/$_d/" || return 1
	done
}

# batch_missing DIR: batch_failed, the first file of the batch in DIR (a
# REL) that install did not write whole.
batch_missing() {
	_i=1
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		if [ "${_r%/*}" = "$1" ] && ! cmp -s -- "$_s" "$root/$1/$STAGE/${_r##*/}"; then
			batch_failed=$_r
			return 0
		fi
		_i=$((_i + 1))
	done
}

# batch_record: the manifest's lines of the batch's files, their SHA-256
# read back from where they now are (one sha256sum for all).
batch_record() {
	set --
	_i=1
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		[ "$_ty" = - ] || set -- "$@" "$root/$_r"
		_i=$((_i + 1))
	done
	[ "$#" -gt 0 ] || return 0
	_sums=$(sha256sum -- "$@") || die "cannot read back the files just installed for the manifest"
	_lines="" _rest=$_sums$nl _i=1
	while [ "$_i" -le "$_bn" ]; do
		batch_item "$_i"
		if [ "$_ty" != - ]; then
			# (A name with a backslash or a line end comes with a backslash first.)
			_l=${_rest%%"$nl"*}
			_rest=${_rest#*"$nl"}
			_l=${_l#\\}
			_sum=${_l%%" "*}
			[ "${#_sum}" = 64 ] || die "cannot read back /$_r for the manifest"
			_lines="$_lines$_ty $_m $_sum $_r$nl"
		fi
		_i=$((_i + 1))
	done
	printf '%s' "$_lines" >>"$new_manifest" || die "cannot write $new_manifest"
}

# take_out REL: removes $root/REL within the transaction (kept beside it
# until the commit).
take_out() {
	[ -e "$root/$1" ] || [ -L "$root/$1" ] || return 0
	journal "o $1" || return 1
	beside_of "$1" old
	dir_of "$1"
	mv -f -- "$root/$1" "$_beside" && sync -- "$_dir"
}

# record TYPE FILE REL: a manifest line for the file just placed at REL.
record() {
	{ _mode=$(stat -c %a -- "$2") && _sum=$(sha256 "$2") && [ -n "$_sum" ]; } ||
		die "cannot read back /$3 for the manifest"
	printf '%s %s %s %s\n' "$1" "$_mode" "$_sum" "$3" >>"$new_manifest" ||
		die "cannot write $new_manifest"
}
