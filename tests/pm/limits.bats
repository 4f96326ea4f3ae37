#!/usr/bin/env bats
# Every package-manager call of pm.sh is bounded: a call that runs out of
# time is ended with all its processes, and so is a running call when pm.sh
# is ended; a failing repository or network stops the asking.

load helpers

@test "a manager that never answers is ended at the time limit, with its processes: the mask and the cause" {
	# manager | what hangs | how it takes SIGTERM (ignore: only SIGKILL ends it) | shell
	local cases=("apt|update||dash" "apt|install||dash" "dnf4|install||dash" "dnf5|install||dash"
		"yum|install||dash" "zypper|install|ignore|dash" "apt|install||bash" "zypper|install|ignore|bash")
	local c m hang term sh start calls
	for c in "${cases[@]}"; do
		IFS='|' read -r m hang term sh <<<"$c"
		[[ " ${SHELLS[*]} " == *" $sh "* ]] || continue
		world "$m" "$sh"
		HANG=$hang HANG_TERM=$term
		PM_ENV=(CVN_PM_CALL_LIMIT=1)
		start=$SECONDS
		pm_run download_guest_tools
		expect_status 7 "$m, $HANG hangs"
		[ $((SECONDS - start)) -le 8 ] || fail "took $((SECONDS - start)) s"
		stub_gone
		expect_out "time limit of each package-manager call: 1 s"
		expect_out "timed out: "
		expect_out "did not finish within 1 s; it was ended with all its processes"
		expect_out "pm.sh: cause: "
		expect_out "did not finish in time: a repository or the network does not answer"
		expect_no_out "did not come from the distribution"
		calls=1
		if [ "$HANG" = update ]; then
			calls=0
			expect_out "not asking for gcc make $HDR"
		else
			expect_out "not trying the packages one at a time"
		fi
		[[ $m != dnf4 && $m != yum ]] || expect_out "not asking for $HDR"
		expect_calls "$calls" "$INSTALL_RE"
	done
}

@test "a repository or network failure stops the asking: no one-package-at-a-time retries" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		NET=install
		pm_run download_guest_tools
		expect_status 7
		expect_out "the repository or the network failed (see the messages above)"
		expect_out "not trying the packages one at a time: the failure is a repository or the network, not a package"
		expect_out "cause: the failure is a repository or the network, not a package"
		expect_calls 1 "$INSTALL_RE"
		expect_no_out "trying gcc alone"
		expect_no_out "did not come from the distribution"
	done
}

@test "the time limit: a few minutes by default; the test seam can only shorten it" {
	# CVN_PM_CALL_LIMIT : the limit in force
	local cases=(":300" "5:5" "299:299" "300:300" "301:300" "100000:300" "0:300" "05:300" "1m:300" "-5:300")
	local c
	for c in "${cases[@]}"; do
		world apt
		give gcc headers
		PM_ENV=(CVN_PM_CALL_LIMIT="${c%%:*}")
		pm_run download_guest_tools
		expect_status 0
		expect_out "time limit of each package-manager call: ${c##*:} s"
	done
}

@test "pm.sh ended by a signal ends the running manager with all its processes" {
	# manager | what hangs | signal | pm.sh's exit status | shell
	local cases=("apt|update|TERM|143|dash" "zypper|install|TERM|143|dash" "dnf4|install|HUP|129|dash"
		"apt|install|TERM|143|bash" "zypper|install|HUP|129|bash")
	local c m hang sig code sh
	for c in "${cases[@]}"; do
		IFS='|' read -r m hang sig code sh <<<"$c"
		[[ " ${SHELLS[*]} " == *" $sh "* ]] || continue
		world "$m" "$sh"
		HANG=$hang
		pm_start download_guest_tools
		# its output comes as it comes: the manager's first line, while it hangs
		case $m in
		apt) wait_out "0% [Waiting for headers]" ;;
		zypper) wait_out "Retrieving repository 'Main Repository' metadata" ;;
		dnf4) wait_out "Fedora 39 - x86_64" ;;
		esac
		kill -s "$sig" "$PM_PID"
		status=0
		wait "$PM_PID" || status=$?
		output=$(cat "$W/out")
		expect_status "$code" "$sig"
		stub_gone
	done
}
