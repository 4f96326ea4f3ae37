#!/bin/sh
# build_tree.sh - the walk of a kernel build tree, which the install script
# and pm.sh source from installer/: functions only (run on its own, it does
# nothing).
#
# Root runs make (and DKMS does) in the running kernel's build tree, so a
# tree that another user can change would run that user's lines as root:
# the install script builds in no such tree, and pm.sh's check takes none
# for the kernel headers. tree_findings says what keeps a tree from being
# root's alone; its helpers keep their state in _tf_* variables. It needs
# find, stat, readlink and awk, and prints nothing but its findings.

# tree_findings DIR: what keeps the kernel build tree DIR from being root's
# alone, one finding a line; nothing when it is. Walked are the way from /
# to DIR (every directory and link on it, a sticky directory of root's such
# as /tmp allowed), the tree it leads to (every entry, no exception), and
# as much again for every place a symbolic link in the tree leads to and
# for the trees its top Makefile includes by absolute name (Debian's
# headers include their -common tree). Links are followed as the kernel
# follows them, at most 40 on one way; a way that leads nowhere ends there
# (what is not there runs nothing, and no one else can put it there).
tree_findings() {
	_tf_nl='
'
	_tf_out="" _tf_seen="" _tf_trees=0 _tf_ways=0 _tf_todo=$1$_tf_nl
	while [ -n "$_tf_todo" ]; do
		_tf_p=${_tf_todo%%"$_tf_nl"*}
		_tf_todo=${_tf_todo#*"$_tf_nl"}
		_tf_ways=$((_tf_ways + 1))
		if [ "$_tf_ways" -gt 256 ]; then
			tf_add "$1 cannot be examined (too many symbolic links lead out of it)"
			break
		fi
		tf_way "$_tf_p"
		{ [ -n "$_tf_end" ] && [ -d "$_tf_end" ] && [ ! -L "$_tf_end" ]; } || continue
		! tf_seen "$_tf_end" || continue
		_tf_trees=$((_tf_trees + 1))
		if [ "$_tf_end" = / ] || [ "$_tf_trees" -gt 64 ]; then
			tf_add "$_tf_p cannot be examined (it leads to too much: $_tf_end)"
			break
		fi
		_tf_seen=$_tf_seen$_tf_end$_tf_nl
		tf_tree "$_tf_end"
		[ "$_tf_trees" = 1 ] || continue
		# The trees the top Makefile includes (by a name that needs no make).
		_tf_inc=$(awk '$1 ~ /^-?s?include$/ { for (i = 2; i <= NF; i++) if ($i ~ /^\// && $i !~ /\$/) print $i }' \
			"$_tf_end/Makefile" 2>/dev/null)
		while IFS= read -r _tf_i; do
			[ -z "$_tf_i" ] || _tf_todo=$_tf_todo${_tf_i%/*}$_tf_nl
		done <<EOF
$_tf_inc
EOF
	done
	[ -z "$_tf_out" ] || printf '%s' "$_tf_out" | awk '!seen[$0]++'
}

# tf_add FINDING: one more finding.
tf_add() {
	_tf_out=$_tf_out$1$_tf_nl
}

# tf_seen PATH: true when PATH is a tree walked already, or in one.
tf_seen() {
	_tf_rest=$_tf_seen
	while [ -n "$_tf_rest" ]; do
		_tf_s=${_tf_rest%%"$_tf_nl"*}
		_tf_rest=${_tf_rest#*"$_tf_nl"}
		case $1/ in "$_tf_s"/*) return 0 ;; esac
	done
	return 1
}

# tf_entry PATH UID MODE LSMODE WAY: PATH's owner and mode (octal, and as
# ls shows it) as findings; WAY "way" on the way to a tree, where a sticky
# directory may be writable.
tf_entry() {
	if [ "$2" != 0 ]; then
		tf_add "$1 belongs to the user with id $2, not to root"
		return
	fi
	case $4 in
	l*) return ;; # a link's mode means nothing
	d*[tT]) [ "$5" != way ] || return ;;
	esac
	case $4 in
	?????w* | ????????w*) tf_add "$1 can be changed by users other than root (mode $(printf '%04d' "$3"))" ;;
	esac
}

# tf_way PATH: the entries on the way from / to PATH, links followed, as
# findings; _tf_end is where it leads ("" for nowhere).
tf_way() {
	_tf_rest=$1 _tf_cur="" _tf_links=0 _tf_end=""
	tf_prefetch "$1"
	tf_stat /
	# shellcheck disable=SC2086 # three words: owner and modes
	tf_entry / $_tf_st way
	while [ -n "$_tf_rest" ]; do
		case $_tf_rest in
		*/*) _tf_c=${_tf_rest%%/*} _tf_rest=${_tf_rest#*/} ;;
		*) _tf_c=$_tf_rest _tf_rest="" ;;
		esac
		case $_tf_c in
		'' | .) continue ;;
		..)
			_tf_cur=${_tf_cur%/*}
			continue
			;;
		esac
		_tf_next=$_tf_cur/$_tf_c
		if ! tf_stat "$_tf_next"; then
			[ -e "$_tf_next" ] || [ -L "$_tf_next" ] || return 0
			tf_add "$_tf_next cannot be examined (stat failed)"
			return 0
		fi
		# shellcheck disable=SC2086 # three words: owner and modes
		tf_entry "$_tf_next" $_tf_st way
		case $_tf_st in
		*' l'*)
			_tf_links=$((_tf_links + 1))
			_tf_t=$(readlink -- "$_tf_next") || _tf_t=""
			if [ "$_tf_links" -gt 40 ] || [ -z "$_tf_t" ]; then
				tf_add "$_tf_next cannot be examined (too many symbolic links, or one unreadable)"
				return 0
			fi
			case $_tf_t in /*) _tf_cur="" ;; esac
			_tf_rest=$_tf_t${_tf_rest:+/$_tf_rest}
			;;
		*) _tf_cur=$_tf_next ;;
		esac
	done
	_tf_end=${_tf_cur:-/}
}

# tf_prefetch PATH: the owner and modes of / and of every directory on the
# way to PATH as it is written, in one stat, for tf_stat (_tf_pre: "PATH"
# and "OWNER OCTAL MODE" lines by turns); none for a PATH that is not
# absolute or has a line end, or when stat fails (a part of it missing).
tf_prefetch() {
	_tf_pre=""
	case $1 in
	/*) ;;
	*) return 0 ;;
	esac
	case $1 in *"$_tf_nl"*) return 0 ;; esac
	set -- "$1" /
	_tf_r=${1#/} _tf_p=""
	while [ -n "$_tf_r" ]; do
		case $_tf_r in
		*/*) _tf_c=${_tf_r%%/*} _tf_r=${_tf_r#*/} ;;
		*) _tf_c=$_tf_r _tf_r="" ;;
		esac
		case $_tf_c in '' | . | ..) return 0 ;; esac
		_tf_p=$_tf_p/$_tf_c
		set -- "$@" "$_tf_p"
	done
	shift
	_tf_o=$(stat -c '%n%u %a %A' -- "$@" 2>/dev/null) || return 0
	# (The name and its figures as two lines: %n has no line end to end it.)
	for _tf_p; do
		_tf_l=${_tf_o%%"$_tf_nl"*}
		_tf_o=${_tf_o#*"$_tf_nl"}
		_tf_pre=$_tf_pre$_tf_p$_tf_nl${_tf_l#"$_tf_p"}$_tf_nl
	done
}

# tf_stat PATH: _tf_st, PATH's owner and modes (tf_prefetch's, else stat's);
# false when stat fails.
tf_stat() {
	case $_tf_nl$_tf_pre in
	*"$_tf_nl$1$_tf_nl"*)
		_tf_st=$_tf_nl$_tf_pre
		_tf_st=${_tf_st#*"$_tf_nl$1$_tf_nl"}
		_tf_st=${_tf_st%%"$_tf_nl"*}
		return 0
		;;
	esac
	_tf_st=$(stat -c '%u %a %A' -- "$1" 2>/dev/null)
}

# tf_tree DIR: every entry of the tree DIR (DIR and the paths find gives
# are real ones, no link on them) as findings, at most 20 of one tree; what
# its links lead to is queued.
tf_tree() {
	if ! _tf_list=$(find "$1" \( -type l -printf 'l %U %p\n%l\n' \) -o \
		\( ! -user 0 -o -perm /022 \) -printf 'f %U %m %p\n' 2>/dev/null); then
		tf_add "$1 cannot be examined (find could not read all of it)"
	fi
	# (Nothing listed: no link, nothing to find, and no awk to run.)
	[ -n "$_tf_list" ] || return 0
	# F a finding; L a link, T its target on the next line.
	_tf_list=$(awk -v top="$1" '
		function finding(text) { if (++n <= 20) print "F " text }
		link { print "T " $0; link = 0; next }
		/^l / {
			p = $0; sub(/^l [^ ]* /, "", p)
			if ($2 != 0) finding(p " belongs to the user with id " $2 ", not to root")
			print "L " p; link = 1; next
		}
		/^f / {
			p = $0; sub(/^f [^ ]* [^ ]* /, "", p)
			if ($2 != 0) finding(p " belongs to the user with id " $2 ", not to root")
			else finding(p " can be changed by users other than root (mode " sprintf("%04d", $3) ")")
		}
		END { if (n > 20) print "F " n - 20 " more entries of " top " are not root\047s alone" }' <<EOF
$_tf_list
EOF
	)
	_tf_link=""
	while IFS= read -r _tf_l; do
		case $_tf_l in
		'F '*) tf_add "${_tf_l#F }" ;;
		'L '*) _tf_link=${_tf_l#L } ;;
		'T '*) tf_link "$_tf_link" "${_tf_l#T }" ;;
		esac
	done <<EOF
$_tf_list
EOF
}

# tf_link LINK TARGET: where LINK (in a tree, its directory a real one)
# leads, queued unless it is in a tree walked already: a target of plain
# names after its leading ".."s is followed by its name; any other goes
# through the link's own way.
tf_link() {
	case $2 in
	/*) _tf_n="" _tf_r=${2#/} ;;
	*)
		_tf_n=${1%/*} _tf_r=$2
		while :; do
			case $_tf_r in
			../*) _tf_n=${_tf_n%/*} _tf_r=${_tf_r#../} ;;
			..) _tf_n=${_tf_n%/*} _tf_r="" ;;
			*) break ;;
			esac
		done
		;;
	esac
	case /$_tf_r/ in
	*/./* | */../* | *//*) _tf_todo=$_tf_todo$1$_tf_nl ;;
	*) tf_seen "$_tf_n/$_tf_r" || _tf_todo=$_tf_todo$_tf_n/$_tf_r$_tf_nl ;;
	esac
}
