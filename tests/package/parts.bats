#!/usr/bin/env bats
# The install script sources its parts (installer/<part>.sh beside it, in
# the package and in the installed copy) only when each is root's alone: run
# by hand as root, it would otherwise run lines another user could change.
# pm.sh sources the build tree's walk on the same terms. The installed copy
# runs from its own parts, the package it came from gone.

load helpers

setup() {
	world
}

@test "a part that is not root's alone: the script runs nothing, changes nothing, status 1, and names the part and why" {
	# what | the change (\$P the package's installer/, \$I the installed
	# copy's) | the run | the part named | why (none: the run goes on)
	local cases=(
		"a part of the user's|chown 1000 \$P/journal.sh|inst --install|\$P/journal.sh|\$P/journal.sh belongs to the user with id 1000, not to root"
		"a part others can write|chmod o+w \$P/removal.sh|inst --install|\$P/removal.sh|\$P/removal.sh can be changed by users other than root (mode 0757)"
		"a part group-writable|chmod g+w \$P/lists.sh|inst --remove|\$P/lists.sh|\$P/lists.sh can be changed by users other than root (mode 0775)"
		"a part a link to root's copy|mv \$P/dkms.sh \$W/dkms.sh; ln -s \$W/dkms.sh \$P/dkms.sh|inst --install|\$P/dkms.sh|it is missing, or not a regular file"
		"a part missing|rm \$P/signing.sh|inst --install|\$P/signing.sh|it is missing, or not a regular file"
		"installer/ the user's|chown 1000 \$P|inst --install|\$P/lists.sh|\$P belongs to the user with id 1000, not to root"
		"installer/ writable by all|chmod 777 \$P|inst --install|\$P/lists.sh|\$P can be changed by users other than root (mode 0777)"
		"installer/ sticky and writable by all, root's|chmod 1777 \$P|inst --install||"
		"the installed copy's part the user's|chown 1000 \$I/removal.sh|installed_copy --remove|\$I/removal.sh|\$I/removal.sh belongs to the user with id 1000, not to root"
	)
	local c what change how part why before P I
	for c in "${cases[@]}"; do
		IFS='|' read -r what change how part why <<<"$c"
		echo "# $what"
		rm -rf "$ROOT" "$PKG"
		world
		[[ $how != installed_copy* ]] || { inst --install >/dev/null && [ "$status" -eq 0 ]; }
		P=$PKG/installer I=$ROOT/usr/lib/corvane-tools/installer
		eval "$change"
		part=$(eval "echo \"$part\"") why=$(eval "echo \"$why\"")
		before=$(tree "$ROOT")
		: >"$CALLS"
		$how
		if [ -z "$why" ]; then
			# No one else can rename or replace root's files there.
			[ "$status" -eq 0 ]
			continue
		fi
		[ "$status" -eq 1 ]
		[ "$output" = "install: Error: not running $part, a part of this script: $why" ]
		[ "$(tree "$ROOT")" = "$before" ]
		[ ! -s "$CALLS" ]
	done
}

@test "the installed copy removes the tools from its own parts, the package it came from gone" {
	local empty lib=$ROOT/usr/lib/corvane-tools
	empty=$(tree "$ROOT")
	inst --install
	[ "$status" -eq 0 ]
	# The copy carries every part, root's.
	local part
	for part in $(install_parts); do
		cmp "$SRC/$part.sh" "$lib/installer/$part.sh"
		[ "$(stat -c %u "$lib/installer/$part.sh")" = 0 ]
	done
	rm -rf "$PKG"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[ "$(tail -n 1 <<<"$output")" = "install: Corvane Tools is removed" ]
	[ "$(tree "$ROOT")" = "$empty" ]
}

@test "pm.sh runs the build tree's walk only from a build_tree.sh of root's alone beside it" {
	# what | the change (\$D pm.sh's directory) | status | why it does not
	# run the walk (none: the check ran, and found the headers)
	local cases=(
		"root's alone|:|0|"
		"the walk the user's|chown 1000 \$D/build_tree.sh|126|\$D/build_tree.sh belongs to the user with id 1000, not to root"
		"the walk group-writable|chmod g+w \$D/build_tree.sh|126|\$D/build_tree.sh can be changed by users other than root (mode 0775)"
		"the walk missing|rm \$D/build_tree.sh|126|it is missing, or not a regular file"
		"its directory the user's|chown 1000 \$D|126|\$D belongs to the user with id 1000, not to root"
	)
	local c what change want why D=$W/pm
	for c in "${cases[@]}"; do
		IFS='|' read -r what change want why <<<"$c"
		echo "# $what"
		rm -rf "$D"
		mkdir -m 755 "$D"
		cp "$SRC/pm.sh" "$SRC/build_tree.sh" "$D/"
		eval "$change"
		why=$(eval "echo \"$why\"")
		run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_PM_ROOT="$ROOT" "$D/pm.sh" check_guest_tools
		printf '%s\n' "$output"
		[ "$status" -eq "$want" ]
		if [ -n "$why" ]; then
			[ "$output" = "pm.sh: not running $D/build_tree.sh, a part of this script: $why" ]
		else
			grep -qxF "pm.sh: found: kernel headers for $RELEASE ($ROOT/lib/modules/$RELEASE/build)" <<<"$output"
		fi
	done
}
