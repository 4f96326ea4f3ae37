#!/usr/bin/env bats
# The benchmark program's command line, as a newcomer meets it: --help lists
# its own arguments and succeeds; a part or argument it does not know is a
# usage error (64) that names what it knows; an installer side run alone
# makes its scratch directory, and a log record that cannot be written is
# said on standard error and in the status. CVNBENCH is the program and
# CVNBENCH_SCRATCH its scratch directory (bench/CMakeLists.txt).

setup() {
	# A failure, not a skip: ctest would count bats' skip as a pass.
	[ -x "$CVNBENCH" ] || {
		echo "CVNBENCH is not the benchmark program: run through ctest" >&2
		return 1
	}
}

teardown() {
	rm -rf "$CVNBENCH_SCRATCH"
}

@test "--help lists the bench's own arguments and how to reach Google Benchmark's" {
	run "$CVNBENCH" --help
	[ "$status" -eq 0 ]
	for arg in --runs --spinner-runs --only --output-sizes --output-shapes --smoke --output-child --help-benchmark; do
		[[ "$output" == *"  $arg "* ]] || { echo "no line for $arg"; false; }
	done
	[[ "$output" == *"(default 5)"* ]]
	[[ "$output" == *"build type "* ]]
	run "$CVNBENCH" --help-benchmark
	[ "$status" -eq 0 ]
	[[ "$output" == *"--benchmark_filter"* ]]
}

@test "an unknown part, shape, argument or count is a usage error naming what is known" {
	# argument list | what the message says
	while IFS='|' read -r args says; do
		# shellcheck disable=SC2086
		run "$CVNBENCH" $args
		echo "$args: $status: ${lines[0]}"
		[ "$status" -eq 64 ]
		[[ "${lines[0]}" == *"$says"* ]]
		[[ "$output" == *"usage: cvnbench"* ]]
	done <<-CASES
		--only screen,bogus|--only: no part "bogus"; the known parts: functions, capture, screen, spinner, output, copy, script
		--only |--only wants a value
		--output-shapes lines,zigzag|the known shapes: lines, bytes1, oneline
		--output-sizes 1,x|--output-sizes wants sizes in MB
		--runs 0|--runs wants a whole number of at least 1
		--frobnicate|unknown argument "--frobnicate"
		--output-child plain|--output-child wants RUNNER MODE BYTES
	CASES
	# Google Benchmark's own flags go on to it, which refuses those it lacks.
	run "$CVNBENCH" --only functions --benchmark_frobnicate=1
	[ "$status" -eq 64 ]
	[[ "$output" == *"unrecognized command-line flag: --benchmark_frobnicate"* ]]
}

@test "an installer side run alone makes its scratch directory and logs its output" {
	rm -rf "$CVNBENCH_SCRATCH"
	run "$CVNBENCH" --output-child plain lines 8000
	echo "$output"
	[ "$status" -eq 0 ]
	[[ "$output" =~ ^[0-9.]+\ [0-9]+$ ]]
	# 100 lines of 80 bytes, each a record of its own or gathered with others
	[ "$(wc -c <"$CVNBENCH_SCRATCH/output-plain-lines-8000.log")" -gt 8000 ]
}

@test "a scratch directory it cannot make, or a record it cannot write, fails aloud" {
	rm -rf "$CVNBENCH_SCRATCH"
	: >"$CVNBENCH_SCRATCH"
	run "$CVNBENCH" --output-child plain lines 8000
	echo "$output"
	[ "$status" -eq 1 ]
	[[ "$output" == *"cannot make the scratch directory $CVNBENCH_SCRATCH"* ]]
	rm -f "$CVNBENCH_SCRATCH"
	# A directory where the log would be: every record fails to open.
	mkdir -p "$CVNBENCH_SCRATCH/output-plain-lines-8000.log"
	run "$CVNBENCH" --output-child plain lines 8000
	echo "$output"
	[ "$status" -eq 1 ]
	[[ "$output" == *"--output-child: "*" log records failed"* ]]
}
