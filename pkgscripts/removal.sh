#!/bin/sh
# removal.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# The removal (--remove), and the take-out of what an upgrade's old copy had
# and the new package has not: what the manifest lists goes (settings the
# user changed stay), then what the contents list names that the manifest
# lacks, the directories the tools made, and the installed copy in one
# rename; without a whole manifest, what the package installs by the
# package's own list and the copy's contents list (remove_without_manifest).
# docs/package.md, "The install script", has the contract.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# remove_entry TYPE SUM REL: takes out one installed file (or notes the
# directory for later); keeps a setting the user changed. Within a
# transaction the file is kept until the commit. Outside one (a removal)
# the installed copy's own files stay for drop_copy, which takes the copy
# out whole in one rename: a removal cut short leaves a copy that can run,
# its parts with it, to take out the rest.
remove_entry() {
	f=$root/$3
	if [ "$txn" != open ]; then
		case $3 in "$LIBREL"/*) return 0 ;; esac
	fi
	case $1 in
	d)
		printf '%s\n' "$3" >>"$dirs_to_drop" || die "cannot write $dirs_to_drop"
		return 0
		;;
	r) return 0 ;; # DKMS's, taken out before the files
	m)
		r=${3#lib/modules/}
		printf '%s\n' "${r%%/*}" >>"$releases" || die "cannot write $releases"
		;;
	esac
	[ -e "$f" ] || [ -L "$f" ] || return 0
	if [ "$1" = c ] && [ -f "$f" ] && [ "$(sha256 "$f")" != "$2" ]; then
		say "keeping /$3: it was changed since it was installed"
		return 0
	fi
	if [ "$txn" = open ]; then
		take_out "$3" || die "cannot remove /$3"
	else
		{ rm -f -- "$f" && sync -- "$(parent_of "$3")"; } || die "cannot remove /$3"
	fi
}

# drop_dirs FILE: removes the listed directories that are empty, the
# deepest first.
drop_dirs() {
	sort -r -u "$1" | while IFS= read -r d; do
		safe_rel "$d" || continue
		rmdir -- "$root/$d" 2>/dev/null && sync -- "$(parent_of "$d")" 2>/dev/null
		:
	done
}

# drop_what_is_gone: within the transaction, what the installed copy had
# and the new package has not is taken out: DKMS's registrations of earlier
# versions (before their sources), the files, and the directories that
# nothing is in any more. The new manifest is whole but for the package's
# lists by then.
drop_what_is_gone() {
	[ -f "$old_manifest" ] || return 0
	# DKMS's registrations of earlier versions go before their sources.
	old_registrations | while read -r n v; do
		grep -qxF "r - - $n/$v" "$new_manifest" || dkms_unregister "$n" "$v" || exit 1
	done || exit 1
	# The old manifest's lines that the new one lacks: a directory's as a
	# directory's, any other by its path.
	awk 'NR == FNR {
			p = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", p)
			if ($0 == "d 755 - " p) dir[p] = 1; else if ($1 != "d") file[p] = 1
			next
		}
		{ p = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", p); if ($1 == "d" ? !(p in dir) : !(p in file)) print }' \
		"$new_manifest" "$old_manifest" >"$scratch/gone" || die "cannot write $scratch/gone"
	while read -r t m s p; do
		safe_rel "$p" || continue
		if [ "$t" = d ]; then
			printf 'd 755 - %s\n' "$p" >>"$new_manifest" || die "cannot write $new_manifest"
			printf '%s\n' "$p" >>"$scratch/carried" || die "cannot write $scratch/carried"
			continue
		fi
		remove_entry "$t" "$s" "$p"
		[ "$t" = r ] || [ -e "$root/$p" ] || say "removed /$p, which this version no longer has"
	done <"$scratch/gone"
	rm -f -- "$old_manifest" "$scratch/gone"
	# A directory of the old copy that nothing is in any more (the sources
	# of an earlier version under /usr/src) goes too.
	if [ -f "$scratch/carried" ]; then
		sort -r -u "$scratch/carried" >"$scratch/carried.s" || die "cannot write $scratch/carried.s"
		while IFS= read -r d; do
			# Empty but for the files kept until the commit: it goes then.
			{ [ -d "$root/$d" ] && [ ! -L "$root/$d" ]; } || continue
			! find "$root/$d" -mindepth 1 -maxdepth 1 ! -name '.*.cvn-old' | grep -q . || continue
			journal "e $d" || die "cannot write the journal /$LIBREL/journal"
			# (grep's status 1: no line left, which is no error.)
			{ true >"$scratch/m" && { grep -vxF -- "d 755 - $d" "$new_manifest" >>"$scratch/m" || [ $? -eq 1 ]; } &&
				cat -- "$scratch/m" >"$new_manifest"; } || die "cannot write $new_manifest"
		done <"$scratch/carried.s"
	fi
}

# remove_installed: the removal proper, after the checks and the recovery
# of a killed run: by the manifest when it is whole, else by what the
# package installs (remove_without_manifest); also when no copy is
# installed but files of the package are there.
remove_installed() {
	old_manifest=$scratch/old-manifest
	hold_signals
	release=$(uname -r) || release=""
	state=$(manifest_state)
	if [ -n "$state" ]; then
		# No installed copy, or what a run cut short can leave: the
		# directory, empty. The package's own files may be there all the
		# same (a removal by the installed copy without its lists takes the
		# copy out and leaves them, naming this package's run to take them
		# out): they go as without the manifest.
		if [ ! -e "$LIBDIR" ] || { [ -d "$LIBDIR" ] && [ -z "$(find "$LIBDIR" ! -type d)" ]; }; then
			if here=$(this_package); then
				package_list "$here" >"$scratch/left" || die "cannot list what the package in $here installs"
				if listed_left "$scratch/left"; then
					say "files that the package in $here installs are there, without an installed copy's lists"
					remove_without_manifest "$state"
					return
				fi
			fi
			if [ ! -e "$LIBDIR" ]; then
				drop_copy
				say "$PRODUCT is not installed: nothing to remove"
				return 0
			fi
			drop_copy
			say "$PRODUCT is removed: only the empty /$LIBREL was left"
			return 0
		fi
		remove_without_manifest "$state"
		return
	fi
	read_manifest
	say "removing $PRODUCT"
	old_registrations | while read -r n v; do dkms_unregister "$n" "$v" || exit 1; done || exit 1
	while read -r t m s p; do
		if ! safe_rel "$p"; then
			say "skipping the manifest's entry '$p': not a path the tools install"
			continue
		fi
		remove_entry "$t" "$s" "$p"
	done <"$old_manifest"
	# A manifest cut short at a line's end still reads as whole: what the
	# package installs goes as well.
	if contents_ok; then
		awk 'NR == FNR { sub(/^[^ ]+ [^ ]+ [^ ]+ /, ""); listed[$0] = 1; next }
			{ p = $0; sub(/^[^ ]+ [^ ]+ /, "", p); if (!(p in listed)) print }' "$MANIFEST" "$CONTENTS" >"$scratch/rest" ||
			die "cannot write $scratch/rest"
		remove_listed "$scratch/rest"
	fi
	depmod_all "$releases" || die "depmod failed"
	finish_remove
}

# finish_remove: the directories the tools made go while the manifest that
# lists them is still there (a removal cut short is then run again whole);
# then the installed copy, whatever is in it, in one rename out of the way.
finish_remove() {
	drop_made_dirs
	drop_copy
	say "$PRODUCT is removed"
}

# drop_made_dirs: the directories the removal noted go, but those in the
# installed copy's, which goes whole.
drop_made_dirs() {
	# (grep's status 1: no line left, which is no error.)
	{ true >"$dirs_to_drop.out" && { grep -v "^$LIBREL\(/\|\$\)" "$dirs_to_drop" >>"$dirs_to_drop.out" || [ $? -eq 1 ]; }; } ||
		die "cannot write $dirs_to_drop.out"
	drop_dirs "$dirs_to_drop.out"
}

# drop_copy: /usr/lib/corvane-tools renamed to a name no run takes for a
# copy, and then removed.
drop_copy() {
	_gone=$(parent_of "$LIBREL")/.${LIBREL##*/}.cvn-old
	if [ -e "$LIBDIR" ]; then
		{ rm -rf -- "$_gone" && mv -- "$LIBDIR" "$_gone" && sync -- "$(parent_of "$LIBREL")"; } ||
			die "cannot remove /$LIBREL"
	fi
	rm -rf -- "$_gone" || die "cannot remove $_gone"
}

# dkms_sources_of NAME DIR: true when DIR holds sources that DKMS knew as
# the module NAME's (its dkms.conf names that package), not another
# module's whose name begins with NAME.
dkms_sources_of() {
	grep -qx "PACKAGE_NAME=\"\\{0,1\\}$1\"\\{0,1\\}" "${2}dkms.conf" 2>/dev/null
}

# remove_listed LIST: takes out what a list in the contents list's form
# names: the files, the settings still as the package has them, the
# modules (DKMS's registrations, their sources, the directly built ones);
# the directories are noted for later. Fails naming what it could not take
# out.
remove_listed() {
	bad=""
	awk '!seen[$0]++' "$1" >"$1.u" || die "cannot write $1.u"
	followed contents "$1.u" "contents list" "$1.f"
	while read -r t s p; do
		safe_rel "$p" || continue
		case $t in
		k)
			for v in $(dkms_versions "$p"); do dkms_unregister "$p" "$v"; done
			for d in "$root"/usr/src/"$p"-*/; do
				dkms_sources_of "$p" "$d" || continue
				rm -rf -- "${d%/}" || { say "could not remove ${d#"$root"}"; bad=1; }
			done
			for f in "$root"/lib/modules/*/extra/"$p".ko*; do
				[ -f "$f" ] || continue
				r=${f#"$root"/lib/modules/}
				printf '%s\n' "${r%%/*}" >>"$releases" || die "cannot write $releases"
				rm -f -- "$f" || { say "could not remove ${f#"$root"}"; bad=1; }
				printf '%s\n' "lib/modules/${r%%/*}/extra" >>"$dirs_to_drop" || die "cannot write $dirs_to_drop"
			done
			;;
		c)
			[ -f "$root/$p" ] || continue
			if [ "$(sha256 "$root/$p")" != "$s" ]; then
				say "keeping /$p: it is not the package's, so it was changed since it was installed"
				continue
			fi
			rm -f -- "$root/$p" || { say "could not remove /$p"; bad=1; }
			;;
		f)
			[ -e "$root/$p" ] || [ -L "$root/$p" ] || continue
			rm -f -- "$root/$p" || { say "could not remove /$p"; bad=1; }
			;;
		d)
			printf '%s\n' "$p" >>"$dirs_to_drop" || die "cannot write $dirs_to_drop"
			;;
		esac
	done <"$1.f"
	[ -z "$bad" ] || die "$PRODUCT is not removed completely: the files above stay"
}

# listed_left LIST: true when something that a list in the contents list's
# form names is there for remove_listed to take out (a setting only as the
# package has it: a changed one is the user's).
listed_left() {
	list_entries contents "$1" | {
		while read -r _k t s p; do
			{ [ "$_k" = + ] && safe_rel "$p"; } || continue
			case $t in
			f) [ -e "$root/$p" ] || [ -L "$root/$p" ] ;;
			c) [ -f "$root/$p" ] && [ "$(sha256 "$root/$p")" = "$s" ] ;;
			k)
				# Its module files, DKMS's sources and registrations of it.
				_left=""
				for f in "$root"/lib/modules/*/extra/"$p".ko*; do [ ! -f "$f" ] || _left=1; done
				for d in "$root"/usr/src/"$p"-*/; do
					! dkms_sources_of "$p" "$d" || _left=1
				done
				[ -n "$_left" ] || [ -n "$(dkms_versions "$p")" ]
				;;
			*) false ;;
			esac && exit 0
		done
		exit 1
	}
}

# remove_without_manifest STATE: the removal of a copy whose manifest is
# STATE (missing, empty, unreadable, damaged): what the package installs,
# from the unpacked package this script is part of and the installed copy's
# contents list, is taken out; whatever cannot be is named.
remove_without_manifest() {
	say "removing $PRODUCT: its manifest /$LIBREL/manifest is $1"
	list=$scratch/known
	true >"$list" || die "cannot write $list"
	if here=$(this_package); then
		say "taking out what the package in $here installs"
		package_list "$here" >>"$list" || die "cannot list what the package in $here installs"
	fi
	if contents_ok; then
		say "taking out what the installed copy's list /$LIBREL/contents names"
		cat -- "$CONTENTS" >>"$list" || die "cannot write $list"
	fi
	if ! grep -q '^[fck] ' "$list"; then
		say "there is no list of what $PRODUCT installed: its payload and kernel modules may stay;" \
			"run \"./install --remove\" from the unpacked package of the same version to take them out"
		drop_copy
		die "$PRODUCT is not removed completely: files it installed outside /$LIBREL cannot be accounted for"
	fi
	remove_listed "$list"
	depmod_all "$releases" || die "depmod failed"
	drop_made_dirs
	# The installed copy's directory is the tools' own, whatever is in it.
	drop_copy
	say "$PRODUCT is removed"
}
