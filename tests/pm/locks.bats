#!/usr/bin/env bats
# pm.sh download_guest_tools exits 123 when another package manager holds
# the package database: seen before it tries, or reported by the manager.
# It never waits on a lock.

load helpers

@test "lock held before it tries: 123, and no package manager is run" {
	local m s fixture
	for s in "${SHELLS[@]}"; do
		for m in "${MANAGERS[@]}"; do
			world "$m" "$s"
			for fixture in $(lock_fixtures); do
				# every lock under dash, the first of each manager under bash too
				[ "$s" = dash ] || [ "$fixture" = "$(lock_fixtures | cut -d' ' -f1)" ] || continue
				hold "$fixture"
				pm_run download_guest_tools
				expect_status 123 "$fixture"
				expect_out "busy: $W/root${fixture#*:} "
				expect_out "result: busy: another package manager holds the package database"
				expect_calls 0 "^(apt-get|dnf|yum|zypper) "
				release_holders
				# let go, it proceeds
				rm -f "$W/root${fixture#*:}"
			done
			pm_run download_guest_tools
			expect_status 0 "after the locks were released"
		done
	done
}

@test "lock files that exist but nobody holds are no obstacle; stale pid files neither" {
	local m fixture file
	for m in "${MANAGERS[@]}"; do
		world "$m"
		for fixture in $(lock_fixtures); do
			file=$W/root${fixture#*:}
			mkdir -p "${file%/*}"
			case $fixture in
			pid:*) echo 999999999 >"$file" ;; # no such process
			*) : >>"$file" ;;
			esac
		done
		pm_run download_guest_tools
		expect_status 0
		[[ $(lock_fixtures) != *pid:* ]] || expect_out "stale: "
	done
}

@test "empty or garbage pid files are no obstacle" {
	local m file
	for m in dnf4 yum zypper; do
		world "$m"
		for file in /var/lib/dnf/rpmdb_lock.pid /run/yum.pid /run/zypp.pid; do
			mkdir -p "$W/root${file%/*}"
		done
		: >"$W/root/var/lib/dnf/rpmdb_lock.pid"
		echo "not a pid" >"$W/root/run/yum.pid"
		printf '12x\n' >"$W/root/run/zypp.pid"
		pm_run download_guest_tools
		expect_status 0
	done
}

@test "lock reported by the package manager as it tries: 123" {
	local m s
	for s in "${SHELLS[@]}"; do
		for m in "${MANAGERS[@]}"; do
			world "$m" "$s"
			LOCKED=install
			pm_run download_guest_tools
			expect_status 123
			expect_out "result: busy: another package manager holds the package database"
			# no second try, no one-by-one retry: the installer's Retry is the waiting
			expect_calls 1 "$INSTALL_RE"
		done
	done
}

@test "lock told by the exit status alone (dnf 4 with exit_on_lock: 200, zypper: 7): 123" {
	local m
	for m in dnf4 zypper; do
		world "$m"
		LOCKED=install-silent
		pm_run download_guest_tools
		expect_status 123
		expect_calls 1 "$INSTALL_RE"
	done
}

@test "lock on apt-get update: 123 before any install" {
	world apt
	LOCKED=update
	pm_run download_guest_tools
	expect_status 123
	expect_out "Could not get lock /var/lib/apt/lists/lock"
	expect_calls 0 "$INSTALL_RE"
}

@test "apt-get failing for want of root is not busy: the mask" {
	world apt
	LOCKED=denied
	pm_run download_guest_tools
	expect_status 7
	expect_out "are you root?"
}

@test "yum and dnf 4 are told exit_on_lock, zypper ZYPP_LOCK_TIMEOUT=0, apt DPkg::Lock::Timeout=0" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		give gcc headers
		pm_run download_guest_tools
		expect_status 0
		expect_call "$(install_call make)"
	done
	# the stubs of dnf 4 and yum, if not told, would "wait" (and fail with 99)
	world dnf4
	LOCKED=install
	pm_run download_guest_tools
	expect_status 123
	expect_out "RPMDB already locked by 4242"
	expect_no_out "would wait"
}

@test "the lock check does not wait and is quick even with many lock files held" {
	world apt
	local fixture
	for fixture in $(lock_fixtures); do
		hold "$fixture"
	done
	local start=$SECONDS
	pm_run download_guest_tools
	expect_status 123
	[ $((SECONDS - start)) -le 2 ] || fail "took $((SECONDS - start)) s"
}

@test "a malformed dnf lock file is not busy: what it is and how to clear it, then the mask" {
	# the pid file of dnf 4 | what it holds
	local cases=(
		"/var/cache/dnf/metadata_lock.pid|nul"
		"/var/lib/dnf/rpmdb_lock.pid|garbage"
		"/var/cache/dnf/download_lock.pid|nul"
	)
	local c file what
	for c in "${cases[@]}"; do
		IFS='|' read -r file what <<<"$c"
		world dnf4
		mkdir -p "$W/root${file%/*}"
		case $what in
		nul) printf '\0%.0s' {1..20} >"$W/root$file" ;;
		garbage) echo "not a pid" >"$W/root$file" ;;
		esac
		pm_run download_guest_tools
		expect_status 7 "$file"
		expect_out "not held: $W/root$file names no process"
		expect_out "Malformed lock file found: $W/root$file."
		expect_out "not busy: $W/root$file is a malformed lock file: it names no process"
		expect_out "remove $W/root$file (or run: systemd-tmpfiles --remove dnf.conf)"
		expect_out "cause: a malformed lock file stops dnf"
		# dnf stops at it every time: no more calls
		expect_calls 1 "$INSTALL_RE"
		expect_no_out "result: busy"
	done
}

@test "a zombie named in /run/zypp.pid holds nothing, as zypper itself sees it" {
	world zypper
	hold zombie:/run/zypp.pid
	pm_run download_guest_tools
	expect_status 0
	expect_out "stale: $W/root/run/zypp.pid names process $(cat "$W/root/run/zypp.pid"), which has ended (a zombie)"
	expect_installs gcc make "$HDR"
}

@test "a lock the manager reports is read from its output even with no usable temporary directory" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		LOCKED=install
		PM_ENV=(TMPDIR="$W/none")
		pm_run download_guest_tools
		expect_status 123
	done
}

@test "rpm's own transaction lock is busy: dnf 4 and 5 (exit 1), zypper (exit 8)" {
	local m
	for m in dnf4 dnf5 zypper; do
		world "$m"
		LOCKED=rpm
		pm_run download_guest_tools
		expect_status 123
		expect_out "can't create transaction lock on "
		expect_calls 1 "$INSTALL_RE"
	done
}

@test "a lock file reached through a linked directory is told once; the list of locks is one line" {
	local m fixture file
	for m in zypper yum; do
		for fixture in open pid stale; do
			world "$m"
			file=/run/zypp.pid
			[ "$m" = yum ] && file=/run/yum.pid
			mkdir -p "$W/root/run" "$W/root/var"
			ln -s ../run "$W/root/var/run"
			case $fixture in
			stale) echo 999999999 >"$W/root$file" ;;
			*) hold "$fixture:$file" ;;
			esac
			pm_run download_guest_tools
			case $fixture in
			stale)
				expect_status 0
				[ "$(grep -c "^pm.sh: stale: " <<<"$output")" -eq 1 ] || fail "not one stale line"
				;;
			*)
				expect_status 123 "$fixture"
				[ "$(grep -c "^pm.sh: busy: " <<<"$output")" -eq 1 ] || fail "not one busy line"
				;;
			esac
			release_holders
		done
	done
	grep -qx "pm.sh: checking the locks of the package database: /var/lib/rpm/.rpm.lock .* /run/zypp.pid /var/run/zypp.pid" <<<"$output" ||
		fail "the locks are not listed on one line"
}

@test "the managers' messages are English whatever the caller's language (LANGUAGE too)" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		LOCKED=install
		PM_ENV=(LANGUAGE=de LANG=de_DE.UTF-8 LC_MESSAGES=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
		pm_run download_guest_tools
		expect_status 123
		expect_calls 0 "LC_ALL=[^C]|LANGUAGE=[^]]"
	done
}
