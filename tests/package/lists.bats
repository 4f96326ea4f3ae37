#!/usr/bin/env bats
# The installed copy's lists (manifest, contents), which tell a removal and
# an upgrade what to delete as root: read only when no one but root can
# have written them, and even then no entry is followed that names nothing
# the tools install.
load helpers

setup() {
	world
	LIB=$ROOT/usr/lib/corvane-tools
}

# state DIR: every path under DIR with its type, mode and owner, and each
# file's SHA-256; the script's lock file left out.
state() {
	(cd "$1" && find . ! -path "$SCRIPT_LOCK" -printf '%y %m %u:%g %p\n' | LC_ALL=C sort &&
		find . -type f ! -path "$SCRIPT_LOCK" -exec sha256sum {} + | LC_ALL=C sort -k 2)
}

# version2: the package turned into version 2.0.0.
version2() {
	rm -rf "$PKG"
	make_package "$PKG" 2.0.0
}

@test "a list that another user could have written stops the removal and the upgrade before they change anything" {
	# what | the change to the installed copy | the finding the output names
	local cases=(
		"a manifest writable by the group|chmod 664 \$LIB/manifest|list /usr/lib/corvane-tools/manifest is not read: can be changed by users other than root (mode 0664)"
		"a manifest of uid 1000|chown 1000:1000 \$LIB/manifest|list /usr/lib/corvane-tools/manifest is not read: belongs to the user with id 1000, not to root"
		"a contents list writable by all|chmod 666 \$LIB/contents|list /usr/lib/corvane-tools/contents is not read: can be changed by users other than root (mode 0666)"
		"a journal writable by others|printf 'begin\\\\n' >\$LIB/journal; chmod 646 \$LIB/journal|list /usr/lib/corvane-tools/journal is not read: can be changed by users other than root (mode 0646)"
		"a symbolic link at the manifest|mv \$LIB/manifest \$W/manifest; ln -s \$W/manifest \$LIB/manifest|list /usr/lib/corvane-tools/manifest is not read: is a symbolic link"
		"an old manifest kept for a rollback, of uid 1000|cp -p \$LIB/manifest \$LIB/.manifest.cvn-old; chown 1000 \$LIB/.manifest.cvn-old|list /usr/lib/corvane-tools/.manifest.cvn-old is not read: belongs to the user with id 1000, not to root"
		"the copy's directory writable by others|chmod 757 \$LIB|lists in /usr/lib/corvane-tools are not read: \$(realpath \$LIB) can be changed by users other than root (mode 0757)"
		"the copy's directory sticky and open to all|chmod 1777 \$LIB|lists in /usr/lib/corvane-tools are not read: \$(realpath \$LIB) can be changed by users other than root (mode 1777)"
		"a directory above the copy of uid 1000|chown 1000 \$ROOT/usr/lib|lists in /usr/lib/corvane-tools are not read: \$(realpath \$ROOT/usr/lib) belongs to the user with id 1000, not to root"
		"the copy a link into a directory writable by all|mkdir -m 777 \$W/open; mv \$LIB \$W/open/; ln -s \$W/open/corvane-tools \$LIB|lists in /usr/lib/corvane-tools are not read: \$(realpath \$W/open) can be changed by users other than root (mode 0777)"
	)
	local c what how want run before
	inst --install >/dev/null
	[ "$status" -eq 0 ]
	cp -a "$ROOT" "$W/installed"
	for c in "${cases[@]}"; do
		IFS='|' read -r what how want <<<"$c"
		for run in removal "removal from the package" upgrade; do
			echo "# $what, $run"
			rm -rf "$ROOT" "$W/manifest" "$W/open"
			cp -a "$W/installed" "$ROOT"
			eval "$how"
			before=$(state "$ROOT")
			case $run in
			removal) installed_copy --remove ;;
			"removal from the package") inst --remove ;;
			upgrade)
				version2
				inst --install
				;;
			esac
			[ "$status" -eq 1 ]
			[[ "$output" == *"install: Error: the installed copy's $(eval "echo \"$want\"")"* ]]
			[[ "$output" == *"check the manifest and the contents list for entries that Corvane Tools did not install"* ]]
			[ "$(state "$ROOT")" = "$before" ]
			[ -e "$ROOT/usr/lib/corvane-tools/install" ]
		done
	done
}

@test "no installed copy, a directory at the manifest's place: no finding" {
	inst --install
	[ "$status" -eq 0 ]
	installed_copy --remove
	[ "$status" -eq 0 ]
	[ ! -e "$LIB" ]
	inst --install
	[ "$status" -eq 0 ]
	rm "$LIB/manifest"
	mkdir "$LIB/manifest"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[[ "$(tail -n 1 <<<"$output")" == *"Corvane Tools is removed" ]]
}

# The entries of a root-only manifest that name nothing of the tools (it
# was writable for a while, its modes restored since): each refused with a
# line that says so, never followed; the rest of the removal or upgrade
# goes on.
victims() {
	mkdir -p "$ROOT/var/victim-dir" "$ROOT/lib/modules/$RELEASE/kernel" "$ROOT/lib/modules/$RELEASE/extra"
	echo victim >"$ROOT/etc/victim.conf"
	echo module >"$ROOT/lib/modules/$RELEASE/extra/victim.ko"
	echo setting >"$ROOT/etc/victim-setting.conf"
	echo module >"$ROOT/lib/modules/$RELEASE/kernel/victim.ko"
	# The product's name, but in a place the tools do not install into.
	mkdir -p "$ROOT/home/alice"
	echo notes >"$ROOT/home/alice/corvane-tools-notes"
}

foreign_entries() {
	victims
	printf '%s\n' "f 644 0 etc/victim.conf" \
		"c 644 $(sha "$ROOT/etc/victim-setting.conf") etc/victim-setting.conf" \
		"m 644 0 lib/modules/$RELEASE/kernel/victim.ko" \
		"d 755 - var/victim-dir" \
		"f 644 0 home/alice/corvane-tools-notes" \
		"r - - victim/1.0" >>"$LIB/manifest"
}

expect_refused() {
	grep -qx "install: refusing the $1's entry 'etc/victim.conf': not a file the tools install" <<<"$output"
	grep -qx "install: refusing the $1's entry 'etc/victim-setting.conf': not a file the tools install" <<<"$output"
	if [ "$1" = manifest ]; then
		grep -qx "install: refusing the manifest's entry 'lib/modules/$RELEASE/kernel/victim.ko': not a file the tools install" <<<"$output"
		grep -qx "install: refusing the manifest's entry 'victim/1.0': not a module of the tools" <<<"$output"
	fi
	grep -qx "install: refusing the $1's entry 'var/victim-dir': not a directory the tools make" <<<"$output"
	grep -qx "install: refusing the $1's entry 'home/alice/corvane-tools-notes': not a file the tools install" <<<"$output"
	[ "$(cat "$ROOT/home/alice/corvane-tools-notes")" = notes ]
	[ "$(cat "$ROOT/etc/victim.conf")" = victim ]
	[ "$(cat "$ROOT/etc/victim-setting.conf")" = setting ]
	[ -f "$ROOT/lib/modules/$RELEASE/kernel/victim.ko" ] || [ "$1" != manifest ]
	[ -d "$ROOT/var/victim-dir" ]
	[ -f "$ROOT/lib/modules/$RELEASE/extra/victim.ko" ]
	! grep -q "victim/1.0" <<<"$(grep -v refusing <<<"$output")"
}

@test "a root-only manifest's entries outside the product are refused, never followed; the removal takes out the rest and ends 0" {
	local before
	victims
	before=$(tree "$ROOT")
	inst --install
	[ "$status" -eq 0 ]
	foreign_entries
	installed_copy --remove
	[ "$status" -eq 0 ]
	expect_refused manifest
	[[ "$(tail -n 1 <<<"$output")" == *"Corvane Tools is removed" ]]
	[ "$(tree "$ROOT")" = "$before" ]
}

@test "a root-only manifest's entries outside the product are refused by the upgrade's take-out too" {
	inst --install
	[ "$status" -eq 0 ]
	foreign_entries
	version2
	inst --install
	[ "$status" -eq 0 ]
	expect_refused manifest
	[[ "$(tail -n 1 <<<"$output")" == *"Corvane Tools 2.0.0 is installed"* ]] ||
		[[ "$output" == *"Corvane Tools 2.0.0 is installed"* ]]
	[ "$(cat "$LIB/VERSION")" = 2.0.0 ]
	# Nothing refused is carried into the new manifest.
	! grep -q victim "$LIB/manifest"
}

@test "the contents list's entries outside the product are refused when it stands in for a lost manifest" {
	inst --install
	[ "$status" -eq 0 ]
	foreign_entries
	rm "$LIB/manifest"
	printf '%s\n' "f - etc/victim.conf" "c $(sha "$ROOT/etc/victim-setting.conf") etc/victim-setting.conf" \
		"d - var/victim-dir" "f - home/alice/corvane-tools-notes" "k - victim" >>"$LIB/contents"
	installed_copy --remove
	[ "$status" -eq 0 ]
	expect_refused "contents list"
	grep -qx "install: refusing the contents list's entry 'victim': not a module of the tools" <<<"$output"
	[ ! -e "$ROOT/usr/bin/corvane-tools-version" ]
}

@test "every file of the payload and every module is what the lists may name; a package whose are not is refused before anything changes" {
	local rel name before c
	# The rule's places, by hand: a name that begins with corvane-tools or
	# corvane_tools right in one of them.
	while IFS= read -r rel; do
		echo "# $rel"
		[[ $rel =~ ^(etc|usr/(bin|sbin|lib|share|src)|usr/lib/systemd/system(/[^/]+\.d)?)/corvane[-_]tools[^/]*(/.*)?$ ]]
	done < <(cd "$SRC/payload" && find . ! -type d | sed 's|^\./||')
	for name in "$SRC"/modules/*/; do
		name=${name%/}
		[[ ${name##*/} =~ ^corvane[-_]tools[A-Za-z0-9_-]*$ ]]
	done
	local cases=(
		"echo x >\$PKG/payload/usr/bin/other-tool|the payload's file 'usr/bin/other-tool' is not a path that Corvane Tools may install"
		"mkdir -p \$PKG/payload/opt/corvane-tools && echo x >\$PKG/payload/opt/corvane-tools/tool|the payload's file 'opt/corvane-tools/tool' is not a path that Corvane Tools may install"
		"cp -R \$PKG/modules/corvane_tools \$PKG/modules/helper|the module 'helper' does not name Corvane Tools"
	)
	for c in "${cases[@]}"; do
		echo "# ${c%%|*}"
		rm -rf "$PKG"
		make_package "$PKG" 1.0.0
		eval "${c%%|*}"
		before=$(tree "$ROOT")
		inst --install
		[ "$status" -eq 1 ]
		[[ "$output" == *"install: Error: ${c#*|}"* ]]
		[ "$(tree "$ROOT")" = "$before" ]
	done
}

@test "a killed run's stages: the tools' own go with what is in them, one elsewhere or named otherwise is refused" {
	# what | the journal left
	local cases=(
		"uncommitted, rolled back|begin\ns usr/bin/.corvane-tools.cvn-stage\nn usr/bin/corvane-tools-extra\ns var/victim-dir\ns var/.corvane-tools.cvn-stage\n"
		"committed, finished|begin\ns usr/bin/.corvane-tools.cvn-stage\ns var/victim-dir\ns var/.corvane-tools.cvn-stage\ncommit\n"
	)
	local c what journal
	inst --install >/dev/null
	[ "$status" -eq 0 ]
	cp -a "$ROOT" "$W/installed"
	for c in "${cases[@]}"; do
		IFS='|' read -r what journal <<<"$c"
		echo "# $what"
		rm -rf "$ROOT"
		cp -a "$W/installed" "$ROOT"
		mkdir -p "$ROOT/usr/bin/.corvane-tools.cvn-stage" "$ROOT/var/victim-dir" "$ROOT/var/.corvane-tools.cvn-stage"
		echo half >"$ROOT/usr/bin/.corvane-tools.cvn-stage/corvane-tools-extra"
		echo victim >"$ROOT/var/victim-dir/file"
		echo victim >"$ROOT/var/.corvane-tools.cvn-stage/file"
		# shellcheck disable=SC2059 # the table's \n
		printf "$journal" >"$LIB/journal"
		installed_copy --remove
		[ "$status" -eq 0 ]
		grep -qx "install: refusing the journal's entry 'var/victim-dir': not a directory the tools make" <<<"$output"
		grep -qx "install: refusing the journal's entry 'var/.corvane-tools.cvn-stage': not a directory the tools make" <<<"$output"
		[ "$(cat "$ROOT/var/victim-dir/file")" = victim ]
		[ "$(cat "$ROOT/var/.corvane-tools.cvn-stage/file")" = victim ]
		[ ! -e "$ROOT/usr/bin/.corvane-tools.cvn-stage" ]
		[[ "$(tail -n 1 <<<"$output")" == *"Corvane Tools is removed" ]]
	done
}
