#!/usr/bin/env bats
# The install script's transaction: removing a copy whose manifest is damaged
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "a copy whose manifest is missing, empty, damaged or unreadable is removed from the package's own list, or fails naming what stays" {
	# what | the damage | who removes (copy: the installed script, package:
	# ./install --remove; copy, then package: the package's run that the
	# copy's failing one names) | status | text of the last line
	local cases=(
		"no manifest|rm \$LIB/manifest|copy|0|Corvane Tools is removed"
		"an empty manifest|: >\$LIB/manifest|copy|0|Corvane Tools is removed"
		"a manifest cut short|head -c 100 \$LIB/manifest >\$W/m; mv \$W/m \$LIB/manifest|copy|0|Corvane Tools is removed"
		"a manifest cut short at a line's end|head -n 3 \$LIB/manifest >\$W/m; mv \$W/m \$LIB/manifest|copy|0|Corvane Tools is removed"
		"a directory at the manifest|rm \$LIB/manifest; mkdir \$LIB/manifest|copy|0|Corvane Tools is removed"
		"no manifest, a setting changed|rm \$LIB/manifest; echo mine=1 >>\$ROOT/etc/corvane-tools/tools.conf|copy|0|Corvane Tools is removed"
		"no manifest and no contents list|rm -f \$LIB/manifest \$LIB/contents|copy|1|files it installed outside /usr/lib/corvane-tools cannot be accounted for"
		"no manifest and no contents list, from the package|rm -f \$LIB/manifest \$LIB/contents|package|0|Corvane Tools is removed"
		"no manifest and no contents list, the copy's run, then the package's it names|rm -f \$LIB/manifest \$LIB/contents|copy, then package|0|Corvane Tools is removed"
	)
	local c what how who want_status want empty
	for c in "${cases[@]}"; do
		IFS='|' read -r what how who want_status want <<<"$c"
		echo "# $what"
		rm -rf "$W/root" "$PKG"
		world
		empty=$(snapshot "$ROOT")
		inst --install >/dev/null
		LIB=$ROOT/usr/lib/corvane-tools
		eval "$how"
		case $who in
		copy) installed_copy --remove ;;
		package) inst --remove ;;
		"copy, then package")
			installed_copy --remove
			[ "$status" -eq 1 ]
			grep -q 'run "./install --remove" from the unpacked package' <<<"$output"
			inst --remove
			;;
		esac
		[ "$status" -eq "$want_status" ]
		[[ "$(tail -n 1 <<<"$output")" == *"$want" ]]
		if [ "$want_status" -eq 0 ]; then
			if [[ $what == *"setting changed" ]]; then
				grep -qx "install: keeping /etc/corvane-tools/tools.conf: it is not the package's, so it was changed since it was installed" <<<"$output"
				grep -q mine=1 "$ROOT/etc/corvane-tools/tools.conf"
				rm -r "$ROOT/etc/corvane-tools"
			fi
			[ "$(snapshot "$ROOT")" = "$empty" ]
		else
			grep -q 'run "./install --remove" from the unpacked package' <<<"$output"
			[ ! -e "$LIB" ]
		fi
	done
}
