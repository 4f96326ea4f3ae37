#!/usr/bin/env bats
# The install script's transaction: a removal ended by a signal at its steps,
# and the next one
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "a removal ended by SIGTERM or SIGKILL at its steps: the next one takes out the rest" {
	local n total sig sigs
	# Each file it removes is a step too.
	STEP_TOOLS=rm
	snapshot "$ROOT" >"$W/empty"
	inst --install >/dev/null
	cp -a "$ROOT" "$W/root.installed"
	read -r total _ < <(steps --remove)
	for n in $(seq 1 "$total"); do
		# SIGTERM at each step, SIGKILL at every third.
		sigs=TERM
		[ $((n % 3)) != 1 ] || sigs="TERM KILL"
		for sig in $sigs; do
			rm -rf "$ROOT"
			cp -a "$W/root.installed" "$ROOT"
			signal_at "$n" "$sig"
			installed_copy --remove >/dev/null
			echo "# SIG$sig at step $n of $total: $status"
			no_signal
			# Ended after the removal was done (its scratch files going) it
			# says so, and nothing of the tools is left; else not, and the
			# next run takes out the rest: the installed copy's, if its mark
			# is still there, else the package's.
			if [ "$status" -ne 0 ]; then
				! grep -q "is removed" <<<"$output" || snapshot "$ROOT" | diff "$W/empty" -
				if [ -f "$ROOT/usr/lib/corvane-tools/install" ]; then
					installed_copy --remove
				else
					inst --remove
				fi
				[ "$status" -eq 0 ]
			fi
			grep -q "is removed\|nothing to remove" <<<"$output"
			snapshot "$ROOT" | diff "$W/empty" -
		done
	done
}
