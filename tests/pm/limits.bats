#!/usr/bin/env bats
# Every package-manager call of pm.sh is bounded: a call that runs out of
# time is ended with all its processes, and so is a running download when
# pm.sh is ended; the install proper is held until its transaction ends; a
# failing repository or network stops the asking.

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
		start=$SECONDS
		kill -s "$sig" "$PM_PID"
		status=0
		wait "$PM_PID" || status=$?
		output=$(cat "$W/out")
		expect_status "$code" "$sig"
		[ $((SECONDS - start)) -le 2 ] || fail "the download took $((SECONDS - start)) s to end"
		stub_gone
		# the download-only call it was: no install proper followed
		CALLS=$(cat "$W/calls")
		[ "$hang" = update ] || expect_calls 1 "$INSTALL_RE"
		expect_calls 0 "$HELD_RE"
	done
}

# The installer passes a hangup on to pm.sh's process group, and a confirmed
# cancel sends SIGTERM there; the installer's end takes the output's reader.
@test "a signal during the install proper waits until its transaction has ended, then gives the signal's status" {
	# manager | signal | pm.sh's exit status | shell | the output's reader goes at "Unpacking"
	local cases=("apt|TERM|143|dash|" "apt|HUP|129|dash|gone" "apt|INT|130|bash|" "dnf4|HUP|129|dash|"
		"zypper|TERM|143|dash|gone" "apt|TERM|143|bash|gone")
	local c m sig code sh gone pid sid ignored started group line want
	for c in "${cases[@]}"; do
		IFS='|' read -r m sig code sh gone <<<"$c"
		[[ " ${SHELLS[*]} " == *" $sh "* ]] || continue
		world "$m" "$sh"
		SLOW=2
		pm_command
		mkfifo "$W/fifo"
		if [ -n "$gone" ]; then
			# (awk would wait for more input before it looks at a line)
			while IFS= read -r line; do
				printf '%s\n' "$line"
				[[ $line != Unpacking* ]] || break
			done <"$W/fifo" >"$W/out" &
		else
			cat <"$W/fifo" >"$W/out" &
		fi
		# a session and process group of its own, as the installer gives it
		# (setsid -w: the status of pm.sh, whose pid is the group's), with
		# SIGINT not ignored, as bash starts a background command
		env --default-signal=INT setsid -w sh -c 'echo "$$" >"$0"; exec "$@"' "$W/group" "${PM_CMD[@]}" download_guest_tools \
			>"$W/fifo" 2>&1 3>&- &
		PM_PID=$!
		wait_out "Unpacking (the stub's transaction)"
		read -r group <"$W/group"
		started=$SECONDS
		kill -s "$sig" -- "-$group"
		sleep 0.5
		kill -0 "$group" 2>/dev/null || fail "pm.sh ended before the transaction ($sig)"
		status=0
		wait "$PM_PID" || status=$?
		output=$(cat "$W/out")
		CALLS=$(cat "$W/calls")
		INSTALLED=$(tr '\n' ' ' <"$W/installed")
		expect_status "$code" "$sig${gone:+, the reader gone}"
		[ $((SECONDS - started)) -ge 1 ] || fail "pm.sh did not wait for the transaction"
		# all of the call the signal came in, no call after it (dnf 4 takes
		# the header NEVRA in a call of its own)
		want="gcc make $HDR "
		[ "$m" != dnf4 ] || want="gcc make "
		[ "$INSTALLED" = "$want" ] || fail "installed: $INSTALLED"
		if [ -z "$gone" ]; then
			expect_out "Setting up (the stub's transaction)"
			expect_out "pm.sh: a signal came while the call ran: it was let finish; asking for nothing more (exit $code)"
		fi
		expect_no_out "checking again"
		expect_calls 1 "$HELD_RE"
		expect_calls 0 "dkms"
		# the transaction ran in a session of its own, SIGPIPE ignored, and
		# apt's (no time limit) SIGHUP, SIGINT and SIGTERM too; the rpm
		# managers' have timeout's own handling, which only their limit uses
		read -r pid sid ignored <"$W/held"
		[ "$sid" != "$group" ] || fail "the transaction ran in pm.sh's session"
		want=0x1000
		[ "$m" != apt ] || want=0x5003
		(((0x$ignored & want) == want)) || fail "signals ignored in the transaction: $ignored"
	done
}
