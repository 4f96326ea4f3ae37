#!/usr/bin/env bats
# The install script's transaction: SIGKILL at the steps of an install or
# upgrade, and the next run
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "SIGKILL at every sixth step and around the commit: the next install completes it, or the next removal takes it all out" {
	local phase n total commit i=0
	for phase in install upgrade; do
		phase_world "$phase"
		for n in $(seq 1 6 "$total") $(seq "$((commit - 1))" "$total"); do
			rm -rf "$ROOT"
			cp -a "$W/root.before" "$ROOT"
			signal_at "$n" KILL
			inst --install >/dev/null
			echo "# $phase, SIGKILL at step $n of $total: $status"
			[ "$status" -eq 137 ]
			no_signal
			i=$((i + 1))
			if [ $((i % 2)) = 0 ]; then
				inst --install
				[ "$status" -eq 0 ]
				snapshot "$ROOT" | diff "$W/whole" -
			else
				# The package's own script removes what the journal and the
				# manifest list, whether the killed run had committed or not.
				inst --remove
				[ "$status" -eq 0 ]
				[[ "$(tail -n 1 <<<"$output")" == "install: Corvane Tools is "@(removed|"not installed: nothing to remove") ]]
				snapshot "$ROOT" | diff "$W/empty" -
			fi
		done
		rm -rf "$W/root.before"
	done
}
