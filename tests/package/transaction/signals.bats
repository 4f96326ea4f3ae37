#!/usr/bin/env bats
# The install script's transaction: SIGTERM, SIGHUP and SIGINT at the steps of
# an install or upgrade, and a second run meanwhile
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "SIGTERM at the steps of an install or upgrade rolls it back; SIGHUP or SIGINT there lets it end whole, and a second run started meanwhile waits for it" {
	local phase n total commit sig sigs status2
	for phase in install upgrade; do
		rm -rf "$W/root" "$PKG"
		world
		snapshot "$ROOT" >"$W/empty"
		if [ "$phase" = upgrade ]; then
			inst --install >/dev/null
			version2
		fi
		cp -a "$ROOT" "$W/root.before"
		snapshot "$ROOT" >"$W/before"
		read -r total commit < <(steps --install)
		snapshot "$ROOT" >"$W/whole"
		for n in $(seq 1 "$total"); do
			# SIGTERM at each step of the install and every other one of the
			# upgrade; a hangup or Ctrl-C at every fifth; at every tenth a
			# hangup, and ./install --install or --remove run by hand while
			# the first goes on (HUP+install, HUP+remove).
			sigs=TERM
			[ "$phase" = install ] || [ $((n % 2)) = 1 ] || [ "$n" -ge "$commit" ] || sigs=""
			case $((n % 10)) in 1) sigs="$sigs HUP" ;; 6) sigs="$sigs INT" ;; esac
			case $((n % 20)) in 3) sigs="$sigs HUP+install" ;; 13) sigs="$sigs HUP+remove" ;; esac
			for sig in $sigs; do
				rm -rf "$ROOT"
				cp -a "$W/root.before" "$ROOT"
				signal_at "$n" "${sig%+*}"
				if [[ $sig == *+* ]]; then run_beside "--${sig#*+}"; else run_read --install; fi
				echo "# $phase, SIG$sig at step $n of $total: $status"
				if [[ $sig == *+* ]]; then
					# The second waited for the first, which it left alone (its
					# journal as it was), and then did its own work whole.
					cat "$W/out2"
					grep -q "waiting until it has ended" "$W/out2"
					cmp "$W/journal.held" "$W/journal.waiting"
					[ "$status" -eq 0 ]
					[ "$status2" -eq 0 ]
					! grep -q "interrupted\|rolling back" "$W/out2" || false
					if [ "$sig" = HUP+install ]; then
						snapshot "$ROOT" | diff "$W/whole" -
					else
						snapshot "$ROOT" | diff "$W/empty" -
					fi
				elif [ "$sig" = TERM ] && [ "$n" -lt "$commit" ]; then
					[ "$status" -eq 143 ] || { cat "$W/out"; false; }
					[ "$(tail -n 1 "$W/out")" = "install: rolled back: the system is as it was before this run" ]
					snapshot "$ROOT" | diff "$W/before" -
				else
					# After the commit SIGTERM too waits for the end. (For
					# SIGHUP, the output's reader is gone: nothing more is read.)
					[ "$status" -eq 0 ]
					snapshot "$ROOT" | diff "$W/whole" -
				fi
			done
		done
		rm -rf "$W/root.before"
	done
}
