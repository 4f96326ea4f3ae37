#!/usr/bin/env bats
# pm.sh check_guest_tools, and the notice about the running kernel.

load helpers

@test "check: all present exits 0, one 'found' line each, whatever the header layout" {
	local layout m
	# every header layout (with the manager whose distribution has it), and
	# every manager: check_guest_tools runs no package manager at all
	for layout in apt:build-include apt:build-makefile zypper:usr-lib-build \
		apt:linux-headers dnf4:kernels dnf5:kernels yum:kernels zypper:build-include; do
		world "${layout%%:*}"
		give gcc make
		headers_at "${layout#*:}"
		pm_run check_guest_tools
		expect_status 0 "$layout"
		expect_out "pm.sh: found: gcc ($W/bin/gcc)"
		expect_out "pm.sh: found: make ($W/bin/make)"
		expect_out "pm.sh: found: kernel headers for $REL ($W/root/"
		expect_out "result: gcc, make and the kernel headers are all present (exit 0)"
		expect_no_out "missing"
		expect_calls 1 .
		expect_call "uname -r"
	done
}

@test "check: what is missing gives its mask, one 'missing' line each" {
	# given components : expected mask
	local cases=("gcc make headers:0" "make headers:1" "gcc headers:2" "gcc make:4"
		"headers:3" "make:5" "gcc:6" ":7")
	local c given mask
	for c in "${cases[@]}"; do
		given=${c%%:*} mask=${c##*:}
		world apt
		# shellcheck disable=SC2086
		give $given
		pm_run check_guest_tools
		expect_status "$mask" "given: $given"
		[[ " $given " == *" gcc "* ]] || expect_out "pm.sh: missing: gcc"
		[[ " $given " == *" make "* ]] || expect_out "pm.sh: missing: make"
		[[ " $given " == *" headers "* ]] ||
			expect_out "pm.sh: missing: kernel headers for $REL (none of $W/root/lib/modules/$REL/build, $W/root/usr/lib/modules/$REL/build, $W/root/usr/src/linux-headers-$REL, $W/root/usr/src/kernels/$REL)"
		expect_calls 0 "^apt-get"
	done
}

@test "check: a dangling build link or an empty build directory is no headers" {
	world dnf4
	give gcc make
	mkdir -p "$W/root/lib/modules/$REL" "$W/root/usr/src/kernels/$REL"
	ln -s "/usr/src/kernels/$REL-gone" "$W/root/lib/modules/$REL/build"
	pm_run check_guest_tools
	expect_status 4
	expect_out "missing: kernel headers for $REL"
}

@test "check: the headers of another kernel do not count" {
	world apt
	give gcc make
	mkdir -p "$W/root/lib/modules/6.1.0-17-amd64/build/include" "$W/root/usr/src/linux-headers-6.1.0-17-amd64"
	pm_run check_guest_tools
	expect_status 4
}

@test "newest kernel: running an older one than installed gives the reboot advice" {
	# manager, running, installed (kernel images under the fake root), newest
	local cases=(
		"apt|6.1.0-17-amd64|boot/vmlinuz-6.1.0-17-amd64 boot/vmlinuz-6.1.0-18-amd64|6.1.0-18-amd64"
		"apt|6.5.0-9-generic|boot/vmlinuz-6.5.0-9-generic boot/vmlinuz-6.5.0-14-generic|6.5.0-14-generic"
		"dnf4|6.5.6-300.fc39.x86_64|lib/modules/6.5.6-300.fc39.x86_64/vmlinuz lib/modules/6.6.13-200.fc39.x86_64/vmlinuz|6.6.13-200.fc39.x86_64"
		"dnf5|6.11.4-301.fc41.x86_64+debug|boot/vmlinuz-6.11.4-301.fc41.x86_64+debug boot/vmlinuz-6.11.10-300.fc41.x86_64+debug|6.11.10-300.fc41.x86_64+debug"
		"yum|3.10.0-957.el7.x86_64|boot/vmlinuz-3.10.0-957.el7.x86_64 boot/vmlinuz-3.10.0-1160.119.1.el7.x86_64|3.10.0-1160.119.1.el7.x86_64"
		"zypper|5.14.21-150500.55.28-default|boot/vmlinux-5.14.21-150500.55.28-default.gz boot/Image-5.14.21-150500.55.39-default|5.14.21-150500.55.39-default"
		"apt|6.1.0-17-arm64|boot/vmlinuz-6.1.0-17-arm64 boot/vmlinuz-6.1.0-18-arm64 boot/vmlinuz-6.1.0-19-rt-arm64|6.1.0-18-arm64"
		"zypper|5.14.21-150500.55.28-64kb|boot/Image-5.14.21-150500.55.28-64kb boot/Image-5.14.21-150500.55.39-64kb boot/Image-5.14.21-150500.55.44-default|5.14.21-150500.55.39-64kb"
		"dnf4|5.14.0-427.el9.aarch64|lib/modules/5.14.0-427.el9.aarch64/vmlinuz lib/modules/5.14.0-503.el9.aarch64/vmlinuz lib/modules/5.14.0-503.el9.aarch64+64k/vmlinuz|5.14.0-503.el9.aarch64"
	)
	local c m running files newest f
	for c in "${cases[@]}"; do
		IFS='|' read -r m running files newest <<<"$c"
		world "$m"
		REL=$running
		for f in $files; do
			mkdir -p "$W/root/${f%/*}"
			: >"$W/root/$f"
		done
		give gcc make
		pm_run check_guest_tools
		expect_status 4
		expect_out "notice: the running kernel $running is not the newest one installed ($newest);"
		expect_out "reboot into the newest kernel first"
		# download says it again when the headers stay missing
		FAIL=$HDR
		pm_run download_guest_tools
		expect_status 4
		expect_out "notice: reboot into the newest kernel ($newest) first"
	done
}

@test "newest kernel: no advice when it runs, or when only other flavours or rescue images are newer" {
	local cases=(
		"apt|6.1.0-18-amd64|boot/vmlinuz-6.1.0-17-amd64 boot/vmlinuz-6.1.0-18-amd64"
		"apt|6.1.0-17-amd64|boot/vmlinuz-6.1.0-17-amd64 boot/vmlinuz-6.1.0-18-rt-amd64 boot/vmlinuz-6.1.0-18-cloud-amd64"
		"apt|6.5.0-14-generic|boot/vmlinuz-6.5.0-14-generic boot/vmlinuz-6.5.0-15-lowlatency"
		"dnf4|6.6.13-200.fc39.x86_64|boot/vmlinuz-6.6.13-200.fc39.x86_64 boot/vmlinuz-6.6.13-200.fc39.x86_64+debug boot/vmlinuz-0-rescue-0123456789abcdef"
		"dnf4|6.6.9-200.fc39.x86_64|lib/modules/6.6.9-200.fc39.x86_64/vmlinuz lib/modules/6.6.10-200.fc39.x86_64/vmlinuz.not"
		"yum|3.10.0-1160.el7.x86_64|boot/vmlinuz-3.10.0-1160.el7.x86_64 boot/vmlinuz-3.10.0-1160.el7.x86_64.debug"
		"zypper|6.4.0-150600.23.25-default|boot/vmlinuz-6.4.0-150600.23.25-default boot/vmlinuz-6.4.0-150600.23.30-azure"
		"zypper|6.4.0-150600.23.25-default|boot/Image-6.4.0-150600.23.25-default boot/Image-6.4.0-150600.23.30-64kb"
		"apt|6.8.0-45-generic|boot/vmlinuz-6.8.0-45-generic boot/vmlinuz-6.8.0-50-generic-64k"
		"apt|6.8.0-45-generic-64k|boot/vmlinuz-6.8.0-45-generic-64k boot/vmlinuz-6.9.0"
		"none|6.1.0-18-amd64|"
	)
	local c m running files f
	for c in "${cases[@]}"; do
		IFS='|' read -r m running files <<<"$c"
		world "$m"
		REL=$running
		for f in $files; do
			mkdir -p "$W/root/${f%/*}"
			: >"$W/root/$f"
		done
		give gcc make headers
		pm_run check_guest_tools
		expect_status 0
		expect_out "kernels installed: "
		expect_no_out "notice"
	done
}

@test "newest kernel: version parts compare as numbers" {
	world apt
	REL=5.10.0-9-amd64
	mkdir -p "$W/root/boot"
	: >"$W/root/boot/vmlinuz-5.10.0-9-amd64"
	: >"$W/root/boot/vmlinuz-5.10.0-10-amd64"
	: >"$W/root/boot/vmlinuz-5.9.0-30-amd64"
	give gcc make headers
	pm_run check_guest_tools
	expect_status 0
	expect_out "notice: the running kernel 5.10.0-9-amd64 is not the newest one installed (5.10.0-10-amd64);"
}

@test "check: a build tree that is not root's alone is no headers, named with why; root's is found" {
	# manager:layout | what is done to the tree $T | the finding ("" found)
	local cases=(
		"apt:build-include|chown -R 1000:1000 \$T|\$T belongs to the user with id 1000, not to root"
		"apt:linux-headers|chmod g+w \$T/Makefile|\$T/Makefile can be changed by users other than root (mode 0664)"
		"apt:build-include|mkdir -p \$W/home/u/tree/include; chown 1000 \$W/home/u; rm -r \$T; ln -s \$W/home/u/tree \$T|\$W/home/u belongs to the user with id 1000, not to root"
		"dnf4:kernels|chown 1000 \${T%/*}|\${T%/*} belongs to the user with id 1000, not to root"
		"apt:build-include|mkdir -p \$W/root/usr/src/kbuild; ln -s ../../../../usr/src/kbuild \$T/scripts|"
	)
	local c layout shape finding T
	for c in "${cases[@]}"; do
		IFS='|' read -r layout shape finding <<<"$c"
		world "${layout%%:*}"
		give gcc make
		headers_at "${layout#*:}"
		case ${layout#*:} in
		build-include) T=$W/root/lib/modules/$REL/build ;;
		linux-headers) T=$W/root/usr/src/linux-headers-$REL ;;
		kernels) T=$W/root/usr/src/kernels/$REL ;;
		esac
		eval "$shape"
		finding=$(eval "echo \"$finding\"")
		pm_run check_guest_tools
		if [ -z "$finding" ]; then
			expect_status 0 "$shape"
			expect_out "pm.sh: found: kernel headers for $REL ($T)"
			continue
		fi
		expect_status 4 "$shape"
		expect_out "pm.sh: missing: kernel headers for $REL (the build tree $T is not used: it is not root's alone: $finding)"
		expect_out "pm.sh: notice: install the distribution's headers of Linux $REL, or make the tree root's alone"
	done
}
