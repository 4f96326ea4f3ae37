#!/usr/bin/env bats
# The closing line of ./dev test (tests/tally.py) over the reports of a real
# ctest run of a small project: a skip of any kind is counted as skipped with
# its reason, never as passed, and a test that did not run for another
# reason is failed.

TALLY="$BATS_TEST_DIRNAME/../tally.py"

# project DIR: tests that pass, skip through ctest, skip inside a bats file,
# fail, and cannot run; then ctest over them, its report in DIR/out/<suite>.xml.
project() {
	local d=$1
	mkdir -p "$d/src" "$d/out"
	# (printf: a test line of its own in this file would be one of this file's)
	printf '@%s "%s" { %s; }\n' test one true test two 'skip "no KVM here"' test three true \
		>"$d/src/cases.bats"
	cat >"$d/src/CMakeLists.txt" <<-CMAKE
		cmake_minimum_required(VERSION 3.25)
		project(toy NONE)
		enable_testing()
		add_test(NAME passes COMMAND true)
		add_test(NAME skips COMMAND sh -c "echo 'no network for the roots'; exit 77")
		set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
		add_test(NAME bats_file COMMAND $(command -v bats) $d/src/cases.bats)
		add_test(NAME missing COMMAND $d/nowhere)
	CMAKE
	cmake -S "$d/src" -B "$d/build" >/dev/null
	(cd "$d/build" && ctest --output-junit "$d/out/toy.xml" >/dev/null 2>&1) || true
}

@test "skips are counted as skipped with their reasons, a test not run as failed" {
	local d=$BATS_TEST_TMPDIR
	project "$d"
	run python3 "$TALLY" "$d/out"
	echo "$output"
	[ "$status" -eq 1 ]
	[ "${lines[-1]}" = "test: 3 passed, 1 failed, 2 skipped" ]
	[[ "$output" == *"dev: skipped (toy) skips: no network for the roots"* ]]
	[[ "$output" == *"dev: skipped (toy) bats_file: two: no KVM here"* ]]
	[[ "$output" == *"dev: FAILED (toy) missing: not run: Unable to find executable"* ]]
}

@test "a suite that cannot run here counts its tests as skipped; an empty tally fails" {
	local d=$BATS_TEST_TMPDIR
	mkdir -p "$d/none" "$d/out"
	run python3 "$TALLY" "$d/none"
	[ "$status" -eq 1 ]
	[ "$output" = "test: 0 passed, 0 failed, 0 skipped" ]

	printf '7\tsystem tests\tthe Debian archive cannot be reached\n' >"$d/out/system.skip"
	run python3 "$TALLY" "$d/out"
	echo "$output"
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = "dev: skipped (system) system tests (7 tests): the Debian archive cannot be reached" ]
	[ "${lines[-1]}" = "test: 0 passed, 0 failed, 7 skipped" ]
}

@test "a bats file that stopped before its plan was done is failed" {
	local d=$BATS_TEST_TMPDIR
	mkdir -p "$d/out"
	cat >"$d/out/cut.xml" <<-'XML'
		<?xml version="1.0" encoding="UTF-8"?>
		<testsuite name="cut" tests="1">
			<testcase name="long.bats" classname="long.bats" time="300" status="fail">
				<failure message=""/>
				<system-out>1..3
		ok 1 first
		</system-out>
			</testcase>
		</testsuite>
	XML
	run python3 "$TALLY" "$d/out"
	echo "$output"
	[ "$status" -eq 1 ]
	[[ "$output" == *"dev: FAILED (cut) long.bats: 2 of its 3 tests did not report"* ]]
	[ "${lines[-1]}" = "test: 1 passed, 1 failed, 0 skipped" ]
}
