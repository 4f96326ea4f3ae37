#!/usr/bin/env bats
# The install script's transaction: the journal of a killed run, root's
# alone but holding entries that name nothing of the tools (written while
# it could be, its modes restored since): the next run's rollback or finish
# refuses each of them with a line and follows the rest
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "a killed run's journal: entries outside the product are refused by the rollback and the finish, the tools' own are followed" {
	# what | the journal left | what the tools' entry left that must go
	local cases=(
		"uncommitted, rolled back|begin\nn usr/bin/corvane-tools-extra\nn etc/victim.conf\nd var/victim-dir\nd var/victim-dir/sub var/victim-dir/sub/corvane-tools-x\nk victim/1.0\n|usr/bin/corvane-tools-extra"
		"committed, finished|begin\no usr/bin/corvane-tools-version\no etc/victim.conf\ne var/victim-dir\ncommit\n|usr/bin/.corvane-tools-version.cvn-old"
	)
	local c what journal left
	inst --install >/dev/null
	[ "$status" -eq 0 ]
	cp -a "$ROOT" "$W/installed"
	for c in "${cases[@]}"; do
		IFS='|' read -r what journal left <<<"$c"
		echo "# $what"
		rm -rf "$ROOT"
		cp -a "$W/installed" "$ROOT"
		mkdir -p "$ROOT/var/victim-dir/sub"
		echo victim >"$ROOT/etc/victim.conf"
		echo victim >"$ROOT/etc/.victim.conf.cvn-old"
		echo left >"$ROOT/$left"
		# shellcheck disable=SC2059 # the table's \n
		printf "$journal" >"$ROOT/usr/lib/corvane-tools/journal"
		installed_copy --remove
		[ "$status" -eq 0 ]
		grep -qx "install: refusing the journal's entry 'etc/victim.conf': not a file the tools install" <<<"$output"
		[ "$(cat "$ROOT/etc/victim.conf")" = victim ]
		[ "$(cat "$ROOT/etc/.victim.conf.cvn-old")" = victim ]
		[ -d "$ROOT/var/victim-dir/sub" ]
		[ ! -e "$ROOT/$left" ]
		case $what in
		uncommitted*)
			grep -qx "install: refusing the journal's entry 'var/victim-dir': not a directory the tools make" <<<"$output"
			grep -qx "install: refusing the journal's entry 'victim/1.0': not a module of the tools" <<<"$output"
			grep -qx "install: refusing the journal's entry 'var/victim-dir/sub': not a directory the tools make" <<<"$output"
			grep -q "rolled back" <<<"$output"
			;;
		committed*)
			grep -qx "install: refusing the journal's entry 'var/victim-dir': not a directory the tools make" <<<"$output"
			grep -q "finishing the install" <<<"$output"
			;;
		esac
		[[ "$(tail -n 1 <<<"$output")" == *"Corvane Tools is removed" ]]
		[ ! -e "$ROOT/usr/lib/corvane-tools" ]
	done
}
