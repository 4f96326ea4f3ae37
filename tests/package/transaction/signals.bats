#!/usr/bin/env bats
# The install script's transaction: SIGTERM, SIGHUP and SIGINT at the steps of
# an install or upgrade
# (the helpers and the tables' terms: transaction.bash).
load transaction

@test "SIGTERM at the steps of an install or upgrade rolls it back; SIGHUP or SIGINT there lets it end whole" {
	local phase n total commit sig sigs
	for phase in install upgrade; do
		rm -rf "$W/root" "$PKG"
		world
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
			# upgrade; a hangup or Ctrl-C at every fifth.
			sigs=TERM
			[ "$phase" = install ] || [ $((n % 2)) = 1 ] || [ "$n" -ge "$commit" ] || sigs=""
			case $((n % 10)) in 1) sigs="$sigs HUP" ;; 6) sigs="$sigs INT" ;; esac
			for sig in $sigs; do
				rm -rf "$ROOT"
				cp -a "$W/root.before" "$ROOT"
				signal_at "$n" "$sig"
				run_read --install
				echo "# $phase, SIG$sig at step $n of $total: $status"
				if [ "$sig" = TERM ] && [ "$n" -lt "$commit" ]; then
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
