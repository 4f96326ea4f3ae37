#!/usr/bin/env bats
# The package of the running kernel's headers, per distribution and flavour.

load helpers

@test "header package for the running kernel, per distribution and flavour" {
	# manager | uname -r | installed kernel-<flavour> rpms (SUSE) | package asked for
	local cases=(
		"apt|6.1.0-18-amd64||linux-headers-6.1.0-18-amd64"
		"apt|6.1.0-18-cloud-amd64||linux-headers-6.1.0-18-cloud-amd64"
		"apt|6.8.0-45-generic||linux-headers-6.8.0-45-generic"
		"apt|6.6.31+rpt-rpi-v8||linux-headers-6.6.31+rpt-rpi-v8"
		"apt|6.1.0+||linux-headers-6.1.0+"
		"apt|6.1.0-18-arm64||linux-headers-6.1.0-18-arm64"
		"apt|6.1.0-18-rt-arm64||linux-headers-6.1.0-18-rt-arm64"
		"apt|6.8.0-45-generic-64k||linux-headers-6.8.0-45-generic-64k"
		"dnf4|6.5.6-300.fc39.x86_64||kernel-devel-6.5.6-300.fc39.x86_64"
		"dnf4|6.5.6-300.fc39.x86_64+debug||kernel-debug-devel-6.5.6-300.fc39.x86_64"
		"dnf5|5.14.0-427.13.1.el9_4.aarch64+64k||kernel-64k-devel-5.14.0-427.13.1.el9_4.aarch64"
		"dnf5|5.14.0-503.el9.x86_64+rt||kernel-rt-devel-5.14.0-503.el9.x86_64"
		"dnf4|5.14.0-427.13.1.el9_4.aarch64||kernel-devel-5.14.0-427.13.1.el9_4.aarch64"
		"dnf5|6.11.4-301.fc41.aarch64||kernel-devel-6.11.4-301.fc41.aarch64"
		"dnf4|5.15.0-200.131.27.el9uek.aarch64||kernel-uek-devel-5.15.0-200.131.27.el9uek.aarch64"
		"yum|4.18.0-553.el8_10.aarch64||kernel-devel-4.18.0-553.el8_10.aarch64"
		"dnf4|4.18.0-305.rt7.72.el8.x86_64||kernel-rt-devel-4.18.0-305.rt7.72.el8.x86_64"
		"dnf4|5.15.0-200.131.27.el9uek.x86_64||kernel-uek-devel-5.15.0-200.131.27.el9uek.x86_64"
		"yum|3.10.0-1160.119.1.el7.x86_64||kernel-devel-3.10.0-1160.119.1.el7.x86_64"
		"yum|3.10.0-1160.el7.x86_64.debug||kernel-debug-devel-3.10.0-1160.el7.x86_64"
		"zypper|5.14.21-150500.55.39-default|5.14.21-150500.55.28.1 5.14.21-150500.55.39.1|kernel-default-devel=5.14.21-150500.55.39.1"
		"zypper|6.8.1-1-default|6.8.1-1.1|kernel-default-devel=6.8.1-1.1"
		"zypper|5.14.21-150500.13.35-rt|5.14.21-150500.13.35.1|kernel-rt-devel=5.14.21-150500.13.35.1"
		"zypper|6.4.0-150600.8.11-azure|6.4.0-150600.8.8.1 6.4.0-150600.8.11.1|kernel-azure-devel=6.4.0-150600.8.11.1"
		"zypper|6.8.1-1-default|6.8.1-1|kernel-default-devel=6.8.1-1"
		"zypper|5.14.21-150500.55.39-64kb|5.14.21-150500.55.39.1|kernel-64kb-devel=5.14.21-150500.55.39.1"
		"zypper|5.14.21-150500.55.39-default||kernel-default-devel"
		"zypper|5.14.21-150500.55.39-default|5.14.21-150500.55.44.1|kernel-default-devel"
	)
	local c m release rpms want
	for c in "${cases[@]}"; do
		IFS='|' read -r m release rpms want <<<"$c"
		world "$m"
		REL=$release RPMK=$rpms HDR=$want
		give gcc make
		pm_run download_guest_tools
		expect_status 0 "$release"
		expect_out "kernel headers package for $release: $want"
		expect_call "$(install_call "$want")"
		if [ "$m" = zypper ]; then
			expect_call "rpm -q --qf %{VERSION}-%{RELEASE}\n kernel-${release##*-}"
		fi
		if [ "$m" = zypper ] && [[ $want != *=* ]]; then
			expect_out "note: no installed kernel-${release##*-} matches $release"
		fi
	done
}

@test "dnf on SUSE without zypper still asks for SUSE's package names" {
	world dnf4
	os_release 'NAME="openSUSE Tumbleweed"' 'ID="opensuse-tumbleweed"' 'ID_LIKE="opensuse suse"'
	REL=6.8.1-1-default RPMK=6.8.1-1.1 HDR=kernel-default-devel=6.8.1-1.1
	give gcc make
	pm_run download_guest_tools
	expect_status 0
	expect_out "package names of suse"
	expect_call "$(install_call "$HDR")"
}

@test "no header package can be named when uname -r gives nothing: mask 4" {
	world apt
	REL=
	give gcc make
	pm_run download_guest_tools
	expect_status 4
	expect_out "running kernel: unknown"
	expect_out "note: no package to ask for: the running kernel's release is unknown"
	expect_calls 0 "$INSTALL_RE"
}

@test "a kernel release that reads as a pattern: no other package is ever asked for or installed" {
	# manager | uname -r | what the repositories have that a pattern would match
	local cases=(
		# apt: "+" at the end means "install", "." any character, "*" any run
		"apt|6.1.0+|linux-headers-6.1.0-18-amd64 linux-headers-6.1.0-18-common linux-headers-6.1.0-17-amd64"
		"apt|6.1.0.18-amd64|linux-headers-6.1.0-18-amd64"
		"apt|6.1.0-18*|linux-headers-6.1.0-18-amd64 linux-headers-6.1.0-18-cloud-amd64"
		"apt|6.1.0-18-AMD64|linux-headers-6.1.0-18-amd64"
		# dnf, yum, zypper: globs
		"dnf4|6.5.6-300.fc39.x86_64*|kernel-devel-6.5.6-300.fc39.x86_64 kernel-devel-6.5.6-300.fc39.x86_64-extra"
		"dnf5|6.11*|kernel-devel-6.11.4-301.fc41.x86_64 kernel-devel-6.11.10-300.fc41.x86_64"
		"yum|3.10.0-1160.[0-9]*|kernel-devel-3.10.0-1160.119.1.el7.x86_64"
		"zypper|5.14.21-150500.55.39-def*|kernel-default-devel kernel-default-devel-debuginfo"
	)
	local c m release
	for c in "${cases[@]}"; do
		IFS='|' read -r m release ARCHIVE <<<"$c"
		world "$m"
		REL=$release HDR=
		give make
		pm_run download_guest_tools
		expect_status 4 "$release"
		[ "$INSTALLED" = "gcc " ] || fail "installed: $INSTALLED"
		expect_installs gcc
		expect_out "did not come from the distribution"
	done
}

@test "a kernel whose headers no repository has: what to do instead" {
	# manager | uname -r | kernel-<flavour> rpms (SUSE); the repositories lack its headers
	local cases=(
		"apt|6.1.0+|"
		"apt|6.1.0-99-amd64|"
		"dnf4|6.5.0-custom.x86_64|"
		"dnf5|6.12.0-rc1+|"
		"yum|3.10.0-1160.el7.elrepo.x86_64|"
		"zypper|6.4.0-150600.23.25-default|6.4.0-150600.23.25.1"
	)
	local c m release
	for c in "${cases[@]}"; do
		IFS='|' read -r m release RPMK <<<"$c"
		world "$m"
		REL=$release HDR=
		give gcc make
		pm_run download_guest_tools
		expect_status 4 "$release"
		expect_out "notice: no repository has the headers of the running kernel $release, and no newer kernel of its flavour is installed: the running kernel did not come from the distribution."
		expect_out "notice: its build tree is looked for in $W/root/lib/modules/$release/build, $W/root/usr/lib/modules/$release/build, $W/root/usr/src/linux-headers-$release, $W/root/usr/src/kernels/$release."
		expect_out "notice: install that kernel's headers (its build tree) from where the kernel came from, or boot a kernel of the distribution; then run the installation again"
	done
	# a newer kernel of the flavour is installed: reboot into it, no more
	world apt
	REL=6.1.0-17-amd64 HDR=
	mkdir -p "$W/root/boot"
	: >"$W/root/boot/vmlinuz-6.1.0-18-amd64"
	give gcc make
	pm_run download_guest_tools
	expect_status 4
	expect_out "notice: reboot into the newest kernel (6.1.0-18-amd64) first"
	expect_no_out "did not come from the distribution"
	# package lists that could not be updated may just not know the package yet
	world apt
	REL=6.1.0-99-amd64 HDR= UPDATE_FAIL=1
	give gcc make
	pm_run download_guest_tools
	expect_status 4
	expect_out "note: the package lists have no package named linux-headers-6.1.0-99-amd64: not asked for"
	expect_no_out "did not come from the distribution"
}
