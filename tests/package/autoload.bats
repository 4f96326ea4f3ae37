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

# Each case: modprobe's status | its error output | the module as modinfo
# finds it (signed, unsigned, none: not there) | what the journal gets |
# what it must not get.
@test "the boot unit's command: the module loaded quietly, or refused with modprobe's reason and ours for the case, and status 0 either way" {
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
	# modinfo as kmod's: -F sig_id prints "PKCS#7" for a signed module and
	# nothing for an unsigned one; a module it cannot find is an error.
	cat >"$BATS_TEST_TMPDIR/bin/modinfo" <<-'STUB'
		#!/bin/sh
		if [ "$MODULE" = none ]; then
			echo "modinfo: ERROR: Module corvane_tools not found." >&2
			exit 1
		fi
		if [ "$1" = -F ]; then
			[ "$2" != sig_id ] || [ "$MODULE" != signed ] || echo "PKCS#7"
		else
			echo "filename:       /lib/modules/6.1.0-9-amd64/updates/dkms/corvane_tools.ko"
		fi
	STUB
	chmod 755 "$BATS_TEST_TMPDIR/bin/modprobe" "$BATS_TEST_TMPDIR/bin/modinfo"
	local rejected="modprobe: ERROR: could not insert 'corvane_tools': Key was rejected by service"
	local cases=(
		"0||signed||is not loaded"
		"1|$rejected|signed|the key it is signed with must be enrolled first|not signed"
		"1|$rejected|unsigned|It is not signed, and under Secure Boot the kernel loads only signed modules|the key it is signed with"
		"1|modprobe: FATAL: Module corvane_tools not found in directory /lib/modules/6.1.0-9-amd64|none|is not loaded (modprobe says why above).|signed"
	)
	local c st reason module ours not
	for c in "${cases[@]}"; do
		IFS='|' read -r st reason module ours not <<<"$c"
		: >"$BATS_TEST_TMPDIR/calls"
		run env -i PATH="$BATS_TEST_TMPDIR/bin:/usr/bin:/bin" W="$BATS_TEST_TMPDIR" STATUS="$st" REASON="$reason" \
			MODULE="$module" /bin/sh -c "eval \"\$0\"" "$cmd"
		printf 'case %s, %s: %s\n' "$st" "$module" "$output"
		[ "$status" -eq 0 ]
		[ "$(cat "$BATS_TEST_TMPDIR/calls")" = "modprobe corvane_tools" ]
		if [ -z "$ours" ]; then
			[ -z "$output" ]
		else
			[[ "$output" == "$reason"* ]]
			[[ "$output" == *"$ours"* ]]
		fi
		[[ "$output" != *"$not"* ]]
	done
}
