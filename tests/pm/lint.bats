#!/usr/bin/env bats
# Static checks, the command line, and the tests' own hermetic PATH.

load helpers

@test "pm.sh and the stub are shellcheck-clean as POSIX sh, the helpers as bash" {
	run shellcheck -s sh "$PM_SH" "$PM_STUB"
	[ "$status" -eq 0 ] || { printf '%s\n' "$output" >&2; false; }
	run shellcheck -s bash "$BATS_TEST_DIRNAME/helpers.bash"
	[ "$status" -eq 0 ] || { printf '%s\n' "$output" >&2; false; }
}

@test "pm.sh is executable and starts with #!/bin/sh" {
	[ -x "$PM_SH" ]
	[ "$(head -n 1 "$PM_SH")" = "#!/bin/sh" ]
}

@test "the test PATH reaches no real package manager, and only the listed tools" {
	local m s found
	for s in "${SHELLS[@]}"; do
		for m in "${MANAGERS[@]}" none; do
			world "$m" "$s"
			run "$ENV_BIN" -i PATH="$W/bin:$STUBS:$TOOLS" "$TOOLS/sh" -c \
				'for c in apt-get apt-cache apt dpkg dnf dnf5 yum zypper rpm uname gcc make cc; do
					p=$(command -v "$c") && echo "$p"; done; :'
			for found in $output; do
				[[ $found == "$STUBS/"* ]] || fail "reachable outside the stubs: $found"
				[ "$(readlink -f "$found")" = "$(readlink -f "$PM_STUB")" ] || fail "not the stub: $found"
			done
			printf '%s\n' "$output" | grep -qxF "$STUBS/uname" || fail "no uname stub"
			# the tools directory holds sh and the listed tools, nothing more
			[ "$(ls "$TOOLS" | sort | tr '\n' ' ')" = "$(printf '%s\n' sh "${PM_TOOLS[@]}" | sort | tr '\n' ' ')" ] ||
				fail "tools: $(ls "$TOOLS")"
		done
	done
}

@test "usage: no command or an unknown one exits 64, --help 0" {
	world apt
	pm_run
	expect_status 64
	expect_out "usage: pm.sh check_guest_tools | download_guest_tools"
	pm_run install_everything
	expect_status 64
	pm_run --help
	expect_status 0
	expect_calls 0 .
}
