#!/usr/bin/env bats
# The kernel module's load at boot: a unit of the payload, pulled in by a
# drop-in of sysinit.target, whose command says why a module could not be
# loaded and never fails the boot for it (a modules-load.d entry fails
# systemd-modules-load at every boot while Secure Boot refuses the module).

UNITS="$BATS_TEST_DIRNAME/../../pkgscripts/payload/usr/lib/systemd/system"
UNIT=$UNITS/corvane-tools-module.service

@test "the boot unit and its drop-in: plain files that systemd accepts, and no modules-load.d entry" {
	command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
	[ ! -e "$UNITS/../../modules-load.d" ]
	grep -qx 'Wants=corvane-tools-module.service' "$UNITS/sysinit.target.d/corvane-tools.conf"
	[ -z "$(find "$UNITS" ! -type f ! -type d)" ]
	run env SYSTEMD_UNIT_PATH="$UNITS:" systemd-analyze verify --man=no "$UNIT"
	printf '%s\n' "$output"
	[ "$status" -eq 0 ]
	[ -z "$output" ]
}

# Each case: modprobe's status | its error output | what the journal gets.
@test "the boot unit's command: the module loaded quietly, or refused with modprobe's reason and ours, and status 0 either way" {
	local cmd
	cmd=$(sed -n 's/^ExecStart=//p' "$UNIT")
	[ -n "$cmd" ]
	mkdir -p "$BATS_TEST_TMPDIR/bin"
	cat >"$BATS_TEST_TMPDIR/bin/modprobe" <<-'STUB'
		#!/bin/sh
		echo "modprobe $*" >>"$W/calls"
		[ -z "$REASON" ] || echo "$REASON" >&2
		exit "$STATUS"
	STUB
	chmod 755 "$BATS_TEST_TMPDIR/bin/modprobe"
	local cases=(
		"0||"
		"1|modprobe: ERROR: could not insert 'corvane_tools': Key was rejected by service|Under Secure Boot the key it is signed with must be enrolled first"
		"1|modprobe: FATAL: Module corvane_tools not found in directory /lib/modules/6.1.0-9-amd64|is not loaded (modprobe says why above)"
	)
	local c st reason ours
	for c in "${cases[@]}"; do
		IFS='|' read -r st reason ours <<<"$c"
		: >"$BATS_TEST_TMPDIR/calls"
		run env -i PATH="$BATS_TEST_TMPDIR/bin:/usr/bin:/bin" W="$BATS_TEST_TMPDIR" STATUS="$st" REASON="$reason" \
			/bin/sh -c "eval \"\$0\"" "$cmd"
		printf 'case %s: %s\n' "$st" "$output"
		[ "$status" -eq 0 ]
		[ "$(cat "$BATS_TEST_TMPDIR/calls")" = "modprobe corvane_tools" ]
		if [ -z "$ours" ]; then
			[ -z "$output" ]
		else
			[[ "$output" == "$reason"* ]]
			[[ "$output" == *"$ours"* ]]
		fi
	done
}
