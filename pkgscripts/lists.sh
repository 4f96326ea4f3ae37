#!/bin/sh
# lists.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The installed copy's lists (manifest, contents, journal) tell the install
# script what to delete as root. This part holds what may be believed of
# them: the checks that only root can have written them (check_lists), the
# rule for what an entry may name (list_entries: a path in one of the tools'
# places under a name of the product), the package's own list in the
# contents list's form (package_list) and the manifest's state for a
# removal. docs/package.md, "The installed copy's lists", has the contract.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# sha256 FILE: the file's SHA-256 in hex.
sha256() {
	_sum=$(sha256sum <"$1") || return 1
	printf '%s\n' "${_sum%% *}"
}

# safe_rel PATH: true when PATH is relative and climbs nowhere, so that a
# damaged manifest can never reach outside what the tools installed.
safe_rel() {
	case $1 in
	'' | /* | .. | ../* | */.. | */../* | . | ./* | */. | */./*) return 1 ;;
	esac
	case $1 in
	*'
'*) return 1 ;;
	esac
	return 0
}

# old_entry REL: the old manifest's line for REL, if any.
old_entry() {
	[ -f "$old_manifest" ] || return 0
	while read -r t m s p; do
		if [ "$p" = "$1" ]; then
			printf '%s %s %s\n' "$t" "$m" "$s"
			return 0
		fi
	done <"$old_manifest"
}

# root_only DIR: true when DIR is a directory that only root can change:
# it and every directory above it are root's, and none is writable by group
# or others unless it is sticky (as /tmp), where no one else can rename or
# replace what root made in it.
root_only() {
	[ -z "$(dir_finding "$1")" ]
}

# sorted_files DIR OUT [NAME...]: the files under DIR (or under those of
# its NAMEs that are there), relative to it, sorted, into OUT; false when
# find fails, so that a list cut short is never taken for the whole one.
sorted_files() {
	_in=$1 _out=$2
	shift 2
	if [ "$#" -gt 0 ]; then
		(cd "$_in" && find "$@" -type f >"$_out")
	else
		find -H "$_in" -type f -printf '%P\n' >"$_out"
	fi || return 1
	LC_ALL=C sort -o "$_out" -- "$_out"
}

# dir_finding DIR: what lets a user other than root change DIR: the first
# of DIR and the directories above it (links resolved) that is not root's,
# or that group or others can write without being sticky, said as a
# finding; nothing when only root can change it.
dir_finding() {
	_d=$(CDPATH='' cd -P -- "$1" 2>/dev/null && pwd -P) || {
		printf '%s cannot be examined\n' "$1"
		return 0
	}
	# It and every directory above it, in one stat.
	set -- "$_d"
	while [ "$_d" != / ]; do
		_d=${_d%/*}
		[ -n "$_d" ] || _d=/
		set -- "$@" "$_d"
	done
	_st=$(stat -c '%u %A %a' -- "$@") || {
		printf '%s cannot be examined\n' "$1"
		return 0
	}
	while read -r _u _m _o; do
		if [ "$_u" != 0 ]; then
			printf '%s belongs to the user with id %s, not to root\n' "$1" "$_u"
			return 0
		fi
		case $_m in
		d*[tT] | d????-??-?) ;;
		*)
			printf '%s can be changed by users other than root (mode %04d)\n' "$1" "$_o"
			return 0
			;;
		esac
		shift
	done <<EOF
$_st
EOF
}

# list_finding PATH: what lets a user other than root change the file at
# PATH, a list of the installed copy, said as a finding; nothing when it is
# missing, or a regular file of root's that group and others cannot write.
# Something else in its place (a directory) is no list: it is never read.
list_finding() {
	if [ -L "$1" ]; then
		printf '%s is a symbolic link\n' "$1"
		return 0
	fi
	[ -f "$1" ] || return 0
	# shellcheck disable=SC2046 # three words: owner, mode and octal mode
	set -- "$1" $(stat -c '%u %A %a' -- "$1") || {
		printf '%s cannot be examined\n' "$1"
		return 0
	}
	if [ "$2" != 0 ]; then
		printf '%s belongs to the user with id %s, not to root\n' "$1" "$2"
	elif case $3 in -????-??-?) false ;; *) true ;; esac then
		printf '%s can be changed by users other than root (mode %04d)\n' "$1" "$4"
	fi
}

# check_lists: the installed copy's lists (the manifest, the contents list,
# the journal, and the manifest's and contents list's old copies that a
# rollback puts back) tell this script what to delete as root: they are
# read only when no one but root can have written them. Each must be a
# regular file of root's that group and others cannot write, in a
# /usr/lib/corvane-tools that is root's, writable by root alone, and that
# with every directory above it only root can change. Otherwise the run
# stops before it changes anything, naming the list and why. No installed
# copy is no finding.
check_lists() {
	[ -d "$LIBDIR" ] || return 0
	_find=$(dir_finding "$LIBDIR")
	if [ -z "$_find" ] && [ -L "$LIBDIR" ]; then
		_find=$(dir_finding "$(parent_of "$LIBREL")")
	fi
	if [ -z "$_find" ]; then
		# The directory itself, sticky or not: others could add a list.
		_lib=$(CDPATH='' cd -P -- "$LIBDIR" && pwd -P) &&
			case $(stat -c %A -- "$_lib") in
			d????-??-?) ;;
			*) _find="$_lib can be changed by users other than root (mode $(stat -c %04a -- "$_lib"))" ;;
			esac
	fi
	if [ -n "$_find" ]; then
		die "the installed copy's lists in /$LIBREL are not read: $_find." \
			"Someone other than root may have changed them: check the manifest and the contents" \
			"list for entries that $PRODUCT did not install, then make the copy root's alone" \
			"again, or remove the installed copy by hand"
	fi
	for _f in manifest contents journal .manifest.cvn-old .contents.cvn-old; do
		_find=$(list_finding "$LIBDIR/$_f")
		[ -z "$_find" ] && continue
		die "the installed copy's list /$LIBREL/$_f is not read: ${_find#"$LIBDIR/$_f" }." \
			"Someone other than root may have changed it: check the manifest and the contents" \
			"list for entries that $PRODUCT did not install, then write the list afresh as" \
			"root's alone (a copy renamed over it, root's, mode 0644, so that no descriptor" \
			"opened before reaches it), or remove the installed copy by hand"
	done
}

# What a list may name. Every path the tools install lies in one of the
# places the tools install into (etc, usr/bin, usr/sbin, usr/lib, usr/share,
# usr/src, usr/lib/systemd/system and its drop-in directories *.d,
# lib/modules/<release>/extra), under a name there that names the product:
# one that begins with "corvane-tools" or "corvane_tools"
# (etc/corvane-tools/tools.conf, usr/bin/corvane-tools-version,
# usr/lib/systemd/system/sysinit.target.d/corvane-tools.conf,
# lib/modules/<release>/extra/corvane_tools.ko,
# usr/src/corvane_tools-<version>/..., usr/lib/corvane-tools/...). A
# module's name (a DKMS registration's, name/version) names the product
# too. The directories the tools make are such paths, or one of the places
# and the directories above them, and are only ever removed when empty. The
# install refuses a package that breaks the rule (check_names). A list
# entry outside it is refused, never followed: a list that another user
# could write for a while, its modes restored since, may name anything.
# Paths that are not relative or that climb (..) pass through here:
# safe_rel skips them where the list is read.
#
# list_entries FORM LIST: each entry of LIST (FORM: manifest, contents or
# journal), "+ LINE" when it may be followed, "- TYPE PATH" when not.
list_entries() {
	awk -v form="$1" '
	function place(d) {
		return d ~ /^(etc|usr\/(bin|sbin|lib|share|src)|usr\/lib\/systemd\/system(\/[^\/]+\.d)?|lib\/modules\/[^\/]+\/extra)$/
	}
	function above_place(d) {
		return place(d) || d ~ /^(usr|usr\/lib\/systemd|lib|lib\/modules|lib\/modules\/[^\/]+)$/
	}
	function ours(p,  n, a, i, d) {
		n = split(p, a, "/")
		d = ""
		for (i = 1; i <= n; i++) {
			if (a[i] ~ /^corvane[-_]tools/) return place(d)
			d = d == "" ? a[i] : d "/" a[i]
		}
		return 0
	}
	function path_of(  p) {
		p = $0
		if (form == "manifest") sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", p)
		else if (form == "contents") sub(/^[^ ]+ [^ ]+ /, "", p)
		else if ($1 == "k" || $1 == "u") p = $2
		else sub(/^[^ ]+ /, "", p)
		return p
	}
	function unsafe(p) { return p == "" || p ~ /^\// || ("/" p "/") ~ /\/\.\.?\// }
	# A module: its name, or (a registration) name/version.
	function module(t, p) {
		if (t == "k" && form == "contents") return p ~ /^corvane[-_]tools[A-Za-z0-9_-]*$/
		return p ~ /^corvane[-_]tools[A-Za-z0-9_-]*\/[0-9A-Za-z.+~-]+$/
	}
	# A stage: the directory a batch of files is written into, beside them.
	function stage(p,  d) {
		if (p !~ /\/\.corvane-tools\.cvn-stage$/) return 0
		d = p; sub(/\/[^\/]*$/, "", d)
		return ours(d) || above_place(d)
	}
	{
		t = $1
		p = path_of()
		if ((form == "journal" && (t == "begin" || t == "commit")) || unsafe(p)) ok = 1
		else if (t == "s") ok = form == "journal" && stage(p)
		else if (t == "k" || t == "r" || t == "u") ok = module(t, p)
		else if (t == "d" || t == "e") ok = ours(p) || above_place(p)
		else ok = ours(p)
		if (ok) print "+ " $0
		else print "- " t " " p
	}' "$2"
}

# refuse_entry LIST TYPE PATH: the line that says LIST's entry is not
# followed.
refuse_entry() {
	case $2 in
	d | e | s) _what="a directory the tools make" ;;
	k | r | u) _what="a module of the tools" ;;
	*) _what="a file the tools install" ;;
	esac
	say "refusing the $1's entry '$3': not $_what"
}

# followed FORM LIST NAME OUT: the entries of LIST that may be followed
# written to OUT; each refused one said (NAME: what the line calls LIST).
followed() {
	list_entries "$1" "$2" >"$4.all" || die "cannot read $2"
	sed -n 's/^+ //p' "$4.all" >"$4" || die "cannot write $4"
	sed -n 's/^- //p' "$4.all" | while read -r _t _p; do refuse_entry "$3" "$_t" "$_p"; done
	# (A small scratch file system has room for little more than the run's.)
	rm -f -- "$4.all"
}

# read_manifest: the installed copy's manifest, but what it may not name,
# in $old_manifest for every reader after this (the copy's own is left as
# it is); nothing there without a manifest.
read_manifest() {
	old_manifest=$scratch/old-manifest
	[ ! -e "$old_manifest" ] || rm -f -- "$old_manifest"
	[ -f "$MANIFEST" ] || return 0
	followed manifest "$MANIFEST" manifest "$old_manifest"
}

# check_names: every file of the payload and every module of the package
# is what the lists may name (the rule above): what is not could never be
# taken out again.
check_names() {
	package_files
	for _src in "$pkg"/modules/*/; do
		[ ! -f "${_src}Makefile" ] || { _n=${_src%/} && pkg_names="${pkg_names}k - ${_n##*/}$nl"; }
	done
	_ok=$(list_entries contents - <<EOF
$pkg_names
EOF
	) || die "cannot check the names of the package's files"
	while read -r _k _t _p; do
		case $_k in '' | +) continue ;; esac
		if [ "$_t" = k ]; then
			die "the module '$_p' does not name $PRODUCT (its name must begin with corvane_tools):" \
				"a removal would not take it out"
		fi
		die "the payload's file '$_p' is not a path that $PRODUCT may install (a name that begins with" \
			"corvane-tools or corvane_tools, in etc, usr/bin, usr/sbin, usr/lib, usr/share, usr/src or" \
			"usr/lib/systemd/system): a removal would not take it out"
	done <<EOF
$_ok
EOF
}

# package_files: the unpacked package's files (its payload, installer,
# resources, LICENSE, VERSION), listed with one find and sorted by their
# paths, "TYPE PATH" a line (find's %y), in the scratch directory's files;
# the payload's non-directories also in pkg_names, "f - REL" a line, for
# check_names. The run ends when find fails, so that a list cut short is
# never taken for the whole.
package_files() {
	set --
	for _n in payload installer resources LICENSE VERSION; do
		[ ! -e "$pkg/$_n" ] || set -- "$@" "$_n"
	done
	{ (cd "$pkg" && find -H "$@" -printf '%y %p\n' >"$scratch/files") &&
		LC_ALL=C sort -t ' ' -k 2 -o "$scratch/files" -- "$scratch/files"; } ||
		die "cannot list the package's files"
	pkg_names=""
	while IFS= read -r _l; do
		_p=${_l#* }
		case $_l in
		'd '*) ;;
		*) case $_p in payload/*) pkg_names="${pkg_names}f - ${_p#payload/}$nl" ;; esac ;;
		esac
	done <"$scratch/files"
}

# split_files: the package's files (package_files) split into the scratch
# directory's payload (the payload's files, relative to it), payload.dirs
# (its directories) and own (the installer's own files, relative to the
# package).
split_files() {
	while IFS= read -r _l; do
		_y=${_l%% *} _p=${_l#* }
		case $_p in
		payload/*)
			_p=${_p#payload/}
			case $_y in
			d) printf '%s\n' "$_p" >&5 ;;
			f) printf '%s\n' "$_p" >&4 ;;
			esac
			;;
		payload) ;;
		*) [ "$_y" != f ] || printf '%s\n' "$_p" >&6 ;;
		esac
	done <"$scratch/files" 4>"$scratch/payload" 5>"$scratch/payload.dirs" 6>"$scratch/own" ||
		die "cannot write the lists of the package's files in $scratch"
}

# package_list DIR [LIST DIRS]: what the package at DIR installs, as the
# contents list has it: "f - REL" a file, "c SUM REL" a setting with the
# package's SHA-256, "k - NAME" a kernel module (LIST and DIRS: its
# payload's files and directories as package_files lists them, when made
# already).
package_list() {
	_list=${2:-$scratch/list}
	[ -n "${2:-}" ] || sorted_files "$1/payload" "$_list" || return 1
	while IFS= read -r _rel; do
		safe_rel "$_rel" || continue
		case $_rel in
		etc/*) _sum=$(sha256sum <"$1/payload/$_rel") && printf 'c %s %s\n' "${_sum%% *}" "$_rel" ;;
		*) printf 'f - %s\n' "$_rel" ;;
		esac || return 1
	done <"$_list" || return 1
	for _src in "$1"/modules/*/; do
		[ -f "${_src}Makefile" ] || continue
		_n=${_src%/}
		printf 'k - %s\n' "${_n##*/}" || return 1
	done
	# Its directories, but those every system has, which stay even empty.
	if [ -z "${3:-}" ]; then
		find -H "$1/payload" -mindepth 1 -type d -printf '%P\n' >"$scratch/list.dirs" || return 1
		set -- "$1" "$_list" "$scratch/list.dirs"
	fi
	while IFS= read -r _rel; do
		case $_rel in
		etc | usr | usr/bin | usr/sbin | usr/lib | usr/share | usr/src | lib | var | var/lib) ;;
		*) ! safe_rel "$_rel" || printf 'd - %s\n' "$_rel" || return 1 ;;
		esac
	done <"$3"
}

# this_package: the directory of this script when it is an unpacked package
# (and not the installed copy), else nothing.
this_package() {
	_here=$(CDPATH='' cd -- "$HERE" && pwd -P) || return 1
	[ -d "$_here/payload" ] && [ -f "$_here/VERSION" ] || return 1
	_lib=$(CDPATH='' cd -- "$LIBDIR" 2>/dev/null && pwd -P)
	[ "$_here" != "$_lib" ] || return 1
	printf '%s\n' "$_here"
}

# manifest_state: "" when the manifest is there and every line of it is
# whole, else what is wrong with it.
manifest_state() {
	if [ ! -e "$MANIFEST" ] && [ ! -L "$MANIFEST" ]; then
		echo missing
	elif [ ! -f "$MANIFEST" ] || ! cat -- "$MANIFEST" >/dev/null 2>&1; then
		echo unreadable
	elif [ ! -s "$MANIFEST" ]; then
		echo empty
	elif ! awk 'NF < 4 || $1 !~ /^[fcmdr]$/ { bad = 1 } END { exit bad }' "$MANIFEST" 2>/dev/null; then
		echo damaged
	fi
}

# contents_ok: true when the installed copy's contents list is there and
# whole.
contents_ok() {
	[ -f "$CONTENTS" ] && [ -s "$CONTENTS" ] &&
		awk 'NF < 3 || $1 !~ /^[fckd]$/ { bad = 1 } END { exit bad }' "$CONTENTS" 2>/dev/null
}
