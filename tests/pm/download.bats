#!/usr/bin/env bats
# pm.sh download_guest_tools for each package manager: all present, missing
# then installed, one component failing (the mask), no manager (124).

load helpers

@test "download: all present exits 0 and runs no package manager" {
	local m
	for m in "${MANAGERS[@]}" none; do
		world "$m"
		give gcc make headers
		pm_run download_guest_tools
		expect_status 0
		expect_out "result: nothing to install: all present (exit 0)"
		expect_calls 1 .
		expect_call "uname -r"
	done
}

@test "download: all missing, then installed non-interactively: exit 0" {
	local m s
	for s in "${SHELLS[@]}"; do
		for m in "${MANAGERS[@]}"; do
			world "$m" "$s"
			pm_run download_guest_tools
			expect_status 0
			expect_installs gcc make "$HDR"
			expect_out "kernel headers package for $REL: $HDR"
			expect_out "result: gcc, make and the kernel headers are in place now (exit 0)"
			[ -x "$W/bin/gcc" ] && [ -x "$W/bin/make" ] || fail "gcc or make not installed"
		done
	done
}

@test "download: only what is missing is asked for" {
	# given components : the packages asked for (H: the header package)
	local cases=("gcc make:H" "gcc headers:make" "headers:gcc make" "make:gcc H")
	local c m given want pkgs p
	for m in "${MANAGERS[@]}"; do
		for c in "${cases[@]}"; do
			given=${c%%:*} want=${c##*:}
			world "$m"
			# shellcheck disable=SC2086
			give $given
			pm_run download_guest_tools
			expect_status 0 "given: $given"
			pkgs=()
			for p in $want; do
				[ "$p" = H ] && p=$HDR
				pkgs+=("$p")
			done
			expect_installs "${pkgs[@]}"
		done
	done
}

@test "download: one component the repositories lack gives its mask; the others get installed" {
	# the component that fails : its bit : the install calls of apt dnf4 dnf5 yum zypper
	# apt: a header package its lists lack is not asked for; dnf 4 and yum
	# take the header NEVRA in a call of its own; strict managers refuse all
	# for one, then each is asked for alone; yum installs what it has
	local cases=("gcc:1:4 4 4 2 4" "make:2:4 4 4 2 4" "H:4:1 2 4 2 4")
	local c m s what bad bit counts i
	for s in "${SHELLS[@]}"; do
		for c in "${cases[@]}"; do
			IFS=: read -r what bit counts <<<"$c"
			read -ra counts <<<"$counts"
			i=0
			for m in "${MANAGERS[@]}"; do
				i=$((i + 1))
				# the whole matrix under dash, the headers case under bash too
				[ "$s" = dash ] || [ "$what" = H ] || continue
				world "$m" "$s"
				bad=$what
				[ "$bad" = H ] && bad=$HDR
				FAIL=$bad
				pm_run download_guest_tools
				expect_status "$bit" "$bad lacking"
				expect_out "result: still missing (exit $bit; 1 gcc, 2 make, 4 kernel headers)"
				expect_calls "${counts[i - 1]}" "$INSTALL_RE"
				if [ "$m:$bit" = apt:4 ]; then
					expect_out "note: the package lists have no package named $HDR: not asked for"
					expect_call "$(install_call gcc make)"
				elif [ "$m" != yum ] || [ "$bit" = 4 ]; then
					expect_call "$(install_call "$bad")"
				fi
				[ "$bit" -eq 1 ] || [ -x "$W/bin/gcc" ] || fail "gcc not installed"
				[ "$bit" -eq 2 ] || [ -x "$W/bin/make" ] || fail "make not installed"
			done
		done
	done
}

@test "download: nothing to be had gives 7, never 0, 123 or 124" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		FAIL="gcc make $HDR"
		pm_run download_guest_tools
		expect_status 7
		expect_out "missing: gcc"
		expect_out "missing: make"
		expect_out "missing: kernel headers for $REL"
	done
}

@test "download: the install 'succeeds' but the headers are still not there: mask 4" {
	local m
	for m in "${MANAGERS[@]}"; do
		world "$m"
		give gcc make
		# the repositories have only some other header package
		HDR=linux-headers-some-other-kernel
		pm_run download_guest_tools
		expect_status 4
	done
}

@test "download: no known package manager exits 124" {
	world none
	pm_run download_guest_tools
	expect_status 124
	expect_out "result: no known package manager found"
	world none
	give gcc headers
	pm_run download_guest_tools
	expect_status 124
}

@test "download: apt-get without dpkg (apt-rpm) is no known manager: 124" {
	world none
	stub apt-get
	pm_run download_guest_tools
	expect_status 124
	expect_out "apt-get found without dpkg"
	expect_calls 0 "^apt-get"
}

@test "download (apt): the package lists are updated first; a failing update does not stop it" {
	world apt
	pm_run download_guest_tools
	expect_status 0
	expect_call "apt-get -q -o DPkg::Lock::Timeout=0 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 update"
	[[ $CALLS == *" update ["*" install "* ]] || fail "install before update"
	world apt
	UPDATE_FAIL=1
	pm_run download_guest_tools
	expect_status 0
	expect_out "note: apt-get update failed; going on with the package lists as they are"
}

@test "download: the log tells the story: each command, its output and its status" {
	world apt
	FAIL=make
	pm_run download_guest_tools
	expect_status 2
	expect_out "pm.sh: + uname -r"
	expect_out "pm.sh: running kernel: $REL"
	expect_out "pm.sh: missing: gcc"
	expect_out "pm.sh: package manager: apt-get ($STUBS/apt-get), package names of debian"
	expect_out "pm.sh: + env DEBIAN_FRONTEND=noninteractive DEBCONF_NONINTERACTIVE_SEEN=true APT_LISTCHANGES_FRONTEND=none NEEDRESTART_SUSPEND=1 UCF_FORCE_CONFFOLD=1 apt-get -y -q -o DPkg::Lock::Timeout=0 -o APT::Cmd::Pattern-Only=1 -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold --download-only install gcc make $HDR"
	expect_out "E: Unable to locate package make"
	expect_out "pm.sh: exit status 100"
	expect_out "pm.sh: trying make alone"
	expect_out "pm.sh: found: gcc ($W/bin/gcc)"
	expect_out "pm.sh: result: still missing (exit 2; 1 gcc, 2 make, 4 kernel headers)"
	# every "+ command" line is followed by its "exit status" before the next:
	# uname, update, the header name looked up, the download of all three,
	# then each alone (a download, and the install proper after the two that
	# came), then the optional dkms looked up
	local line open=0 commands=0
	while IFS= read -r line; do
		case $line in
		"pm.sh: + "*) [ "$open" -eq 0 ] || fail "no exit status before: $line"; open=1 commands=$((commands + 1)) ;;
		"pm.sh: exit status "*) [ "$open" -eq 1 ] || fail "exit status of no command"; open=0 ;;
		esac
	done <<<"$output"
	[ "$open" -eq 0 ] && [ "$commands" -eq 10 ] || fail "$commands commands logged"
}

@test "download: dkms is asked for beside the missing components where the repositories have it, and changes no result" {
	local m
	for m in apt dnf4 dnf5 yum zypper; do
		world "$m"
		ARCHIVE="$ARCHIVE dkms"
		pm_run download_guest_tools
		expect_status 0
		expect_out "pm.sh: installing the optional dkms: kernel updates then rebuild the tools' kernel module"
		expect_out "pm.sh: dkms: installed"
		[ -x "$W/bin/dkms" ] || fail "$m: dkms not installed"
		expect_calls 1 "($INSTALL_RE).*dkms "
		expect_calls 1 "($HELD_RE).*dkms "
		# Missing from the repositories: not asked for; nothing missing: no
		# call at all.
		world "$m"
		FAIL=make
		pm_run download_guest_tools
		expect_status 2
		expect_out "pm.sh: note: the repositories have no dkms: not asked for (it is optional)"
		expect_calls 0 "($INSTALL_RE|$HELD_RE).*dkms "
		world "$m"
		ARCHIVE="$ARCHIVE dkms"
		pm_run check_guest_tools
		expect_calls 0 "dkms"
	done
}

@test "download: zypper is used on SUSE even where dnf is there, dnf elsewhere" {
	world zypper
	stub dnf
	pm_run download_guest_tools
	expect_status 0
	expect_installs gcc make "$HDR"
	expect_calls 0 "^dnf"
	world dnf4
	stub zypper
	pm_run download_guest_tools
	expect_status 0
	expect_installs gcc make "$HDR"
	expect_calls 0 "^zypper"
}

@test "download: a build tree that is not root's alone is offered the header package, and the final check still does not take it" {
	world apt
	give gcc make
	headers_at build-include
	chown -R 1000:1000 "$W/root/lib/modules/$REL/build"
	pm_run download_guest_tools
	expect_status 4
	expect_installs "$HDR"
	[ "$(grep -c "missing: kernel headers for $REL (the build tree $W/root/lib/modules/$REL/build is not used: it is not root's alone: $W/root/lib/modules/$REL/build belongs to the user with id 1000, not to root)" <<<"$output")" -eq 2 ] ||
		fail "not said at the check and at the final check"
	expect_no_out "no repository has the headers"
	expect_out "result: still missing (exit 4;"
}
