#!/usr/bin/env bats
# The package's install script (pkgscripts/install), installing into a
# scratch root, with make, depmod and uname stubbed (helpers.bash). The
# module's real build against a Debian kernel's headers is a system test
# (tests/system/kernel_build_test.cpp), in a Debian root that has them.

load helpers

setup() {
	world
}

@test "install: the payload, the module, the installer's files and the manifest, in place" {
	inst --install
	[ "$status" -eq 0 ]
	[[ "$output" == *"install: Corvane Tools 1.0.0 is installed"* ]]

	# Each payload file a copy with its mode, in the manifest with both.
	local rel type
	while IFS= read -r rel; do
		cmp "$PKG/payload/$rel" "$ROOT/$rel"
		[ "$(stat -c %a "$ROOT/$rel")" = "$(stat -c %a "$PKG/payload/$rel")" ]
		type=f
		[[ $rel == etc/* ]] && type=c
		[ "$(manifest_line "$rel")" = "$type $(stat -c %a "$ROOT/$rel") $(sha "$ROOT/$rel") $rel" ]
	done < <(cd "$PKG/payload" && find . -type f | sed 's|^\./||')
	[ -x "$ROOT/usr/bin/corvane-tools-version" ]

	# The module, built with the running kernel's build tree, then depmod.
	local ko=lib/modules/$RELEASE/extra/corvane_tools.ko
	[ "$(cat "$ROOT/$ko")" = "module corvane_tools" ]
	[ "$(stat -c %a "$ROOT/$ko")" = 644 ]
	[[ "$(manifest_line "$ko")" == "m 644 "* ]]
	grep -q "^make -C $ROOT/lib/modules/$RELEASE/build M=.*/corvane_tools CORVANE_TOOLS_VERSION=1.0.0 modules$" "$CALLS"
	grep -qx "depmod -b $ROOT -a $RELEASE" "$CALLS"

	# The mark of an installed copy, the installer and its catalogue beside it.
	local lib=$ROOT/usr/lib/corvane-tools
	cmp "$PKG/install" "$lib/install"
	[ "$(stat -c %a "$lib/install")" = 755 ]
	cmp "$PKG/installer/cvnguestinstall" "$lib/installer/cvnguestinstall"
	[ "$(stat -c %a "$lib/installer/cvnguestinstall")" = 755 ]
	cmp "$PKG/resources/de/LC_MESSAGES/install.mo" "$lib/resources/de/LC_MESSAGES/install.mo"
	[ "$(cat "$lib/VERSION")" = 1.0.0 ]
	# The directories it made, and no file written beside its target left.
	manifest_line usr/lib/systemd | grep -qx 'd 755 - usr/lib/systemd'
	[ -z "$(manifest_line etc)" ]
	[ -z "$(find "$ROOT" -name '*.cvn-new')" ]
}

@test "upgrade: a changed setting is kept and the new one written as .new; files the new payload lacks go" {
	inst --install
	[ "$status" -eq 0 ]
	echo "log_level=debug" >>"$ROOT/etc/corvane-tools/tools.conf"
	local changed
	changed=$(cat "$ROOT/etc/corvane-tools/tools.conf")

	# Version 2: new settings text, an unchanged-by-the-user setting of its
	# own, a new file, and no corvane-tools-version any more.
	rm -rf "$PKG"
	make_package "$PKG" 2.0.0
	echo "log_level=error" >"$PKG/payload/etc/corvane-tools/tools.conf"
	rm "$PKG/payload/usr/bin/corvane-tools-version"
	mkdir -p "$PKG/payload/usr/share/corvane-tools"
	echo new >"$PKG/payload/usr/share/corvane-tools/notes"
	inst --install
	[ "$status" -eq 0 ]
	[[ "$output" == *"upgrading the installed Corvane Tools to 2.0.0"* ]]
	[[ "$output" == *"keeping /etc/corvane-tools/tools.conf, which was changed; the new settings are in /etc/corvane-tools/tools.conf.new"* ]]
	[[ "$output" == *"removed /usr/bin/corvane-tools-version, which this version no longer has"* ]]

	[ "$(cat "$ROOT/etc/corvane-tools/tools.conf")" = "$changed" ]
	[ "$(cat "$ROOT/etc/corvane-tools/tools.conf.new")" = "log_level=error" ]
	[ ! -e "$ROOT/usr/bin/corvane-tools-version" ]
	[ -d "$ROOT/usr/bin" ]
	[ "$(cat "$ROOT/usr/share/corvane-tools/notes")" = new ]
	[ "$(cat "$ROOT/usr/lib/corvane-tools/VERSION")" = 2.0.0 ]
	grep -q 'CORVANE_TOOLS_VERSION=2.0.0' "$CALLS"
	# The manifest holds the package's settings, so the user's stay "changed".
	[ "$(manifest_line etc/corvane-tools/tools.conf)" = "c 644 $(sha "$PKG/payload/etc/corvane-tools/tools.conf") etc/corvane-tools/tools.conf" ]

	# A setting the user left alone is replaced without a word.
	inst --install
	[ "$status" -eq 0 ]
	cp "$PKG/payload/etc/corvane-tools/tools.conf" "$ROOT/etc/corvane-tools/tools.conf"
	echo "log_level=info" >"$PKG/payload/etc/corvane-tools/tools.conf"
	inst --install
	[ "$status" -eq 0 ]
	[[ "$output" != *"keeping"* ]]
	[ "$(cat "$ROOT/etc/corvane-tools/tools.conf")" = "log_level=info" ]
}

@test "upgrade after a kernel update: the old kernel's module goes, depmod runs for both" {
	inst --install
	echo 6.1.0-cvn2-amd64 >"$W/release"
	mkdir -p "$ROOT/lib/modules/6.1.0-cvn2-amd64/build"
	: >"$ROOT/lib/modules/6.1.0-cvn2-amd64/build/Makefile"
	: >"$CALLS"
	inst --install
	[ "$status" -eq 0 ]
	[ ! -e "$ROOT/lib/modules/$RELEASE/extra/corvane_tools.ko" ]
	[ -f "$ROOT/lib/modules/6.1.0-cvn2-amd64/extra/corvane_tools.ko" ]
	grep -qx "depmod -b $ROOT -a $RELEASE" "$CALLS"
	grep -qx "depmod -b $ROOT -a 6.1.0-cvn2-amd64" "$CALLS"
}

@test "remove: the root as before, a changed setting kept and named; twice, or with files gone, succeeds" {
	local before
	before=$(tree "$ROOT")
	inst --install
	[ "$status" -eq 0 ]
	: >"$CALLS"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[[ "$output" == *"Corvane Tools is removed"* ]]
	grep -qx "depmod -b $ROOT -a $RELEASE" "$CALLS"
	[ "$(tree "$ROOT")" = "$before" ]

	# Removing again: nothing there, still a success.
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" "$PKG/install" --remove
	[ "$status" -eq 0 ]
	[[ "$output" == *"is not installed: nothing to remove"* ]]

	# A changed setting stays; files already gone are no error.
	inst --install
	echo "mine=1" >>"$ROOT/etc/corvane-tools/tools.conf"
	rm "$ROOT/usr/bin/corvane-tools-version" "$ROOT/lib/modules/$RELEASE/extra/corvane_tools.ko"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[[ "$output" == *"keeping /etc/corvane-tools/tools.conf: it was changed since it was installed"* ]]
	grep -q "mine=1" "$ROOT/etc/corvane-tools/tools.conf"
	[ ! -e "$ROOT/usr/lib/corvane-tools" ]
	[ ! -e "$ROOT/usr/lib/systemd" ]
}

@test "remove follows no manifest entry outside what the tools installed" {
	echo keep >"$W/outside"
	echo keep >"$ROOT/etc/passwd"
	inst --install
	printf '%s\n' "f 644 x ../outside" "f 644 x /etc/passwd" "f 644 x usr/../etc/passwd" \
		>>"$ROOT/usr/lib/corvane-tools/manifest"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[ "$(cat "$W/outside")" = keep ]
	[ "$(cat "$ROOT/etc/passwd")" = keep ]
	[[ "$output" == *"skipping the manifest's entry '../outside'"* ]]
}

@test "an interrupted install leaves no half-written file and no installed mark; the next run completes" {
	# mv, the renames from a directory's stage over its targets, kills the
	# script at its third call (the payload's four files lie in four
	# directories, one a directory): as an interruption can, between one
	# complete file and the next.
	cat >"$BIN/mv" <<-STUB
		#!/bin/sh
		n=\$(cat "$W/mv-calls" 2>/dev/null || echo 0)
		echo \$((n + 1)) >"$W/mv-calls"
		[ "\$n" -lt 2 ] || kill -KILL \$PPID
		exec /bin/mv "\$@"
	STUB
	chmod 755 "$BIN/mv"
	SCRIPT_TMPDIR=$W/tmp.killed inst --install
	[ "$status" -eq 137 ]
	[ ! -e "$ROOT/usr/lib/corvane-tools/install" ]
	local rel placed=0
	while IFS= read -r rel; do
		if [ -e "$ROOT/$rel" ]; then
			cmp "$PKG/payload/$rel" "$ROOT/$rel"
			placed=$((placed + 1))
		fi
	done < <(cd "$PKG/payload" && find . -type f | sed 's|^\./||')
	[ "$placed" -eq 3 ]

	rm "$BIN/mv"
	inst --install
	[ "$status" -eq 0 ]
	[ -x "$ROOT/usr/lib/corvane-tools/install" ]
	[ -z "$(find "$ROOT" -name '*.cvn-new')" ]
	# Nothing it wrote counts as a setting the user changed.
	[[ "$output" != *"keeping"* ]]
}

@test "a failing module build fails the install with the compiler's output, and changes nothing" {
	local before
	before=$(tree "$ROOT")
	touch "$W/make-fails"
	inst --install
	[ "$status" -eq 1 ]
	[[ "$output" == *"corvane_tools.c:21:9: error: implicit declaration of function 'sysfs_emit'"* ]]
	[[ "$output" == *"install: Error: building the kernel module corvane_tools for Linux $RELEASE failed (the compiler's output is above)"* ]]
	[ "$(tree "$ROOT")" = "$before" ]
}

@test "what the install cannot work without ends it with a word of why" {
	local cases=(
		"no build tree|rm -r $ROOT/lib/modules|the build tree of the running kernel is missing (none of $ROOT/lib/modules/$RELEASE/build, $ROOT/usr/lib/modules/$RELEASE/build, $ROOT/usr/src/linux-headers-$RELEASE, $ROOT/usr/src/kernels/$RELEASE): install the kernel headers of Linux $RELEASE"
		"no payload|rm -r $PKG/payload|is not an unpacked Corvane Tools package"
		"a bad version|echo '1.0; rm -rf /' >$PKG/VERSION|is not a version"
		"a relative root|export CVN_ROOT=relative|CVN_ROOT must be an absolute directory"
		"a directory at a target|mkdir -p $ROOT/usr/bin/corvane-tools-version/x|cannot write /usr/bin/corvane-tools-version"
	)
	local c what how want
	for c in "${cases[@]}"; do
		IFS='|' read -r what how want <<<"$c"
		rm -rf "$ROOT" "$PKG"
		world
		eval "$how"
		run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="${CVN_ROOT:-$ROOT}" "$PKG/install" --install
		echo "$what: $output"
		unset CVN_ROOT
		[ "$status" -eq 1 ]
		[[ "$output" == *"$want"* ]]
		[ ! -e "$ROOT/usr/lib/corvane-tools" ]
	done
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" "$PKG/install" --upgrade
	[ "$status" -eq 64 ]
	[[ "$output" == *"usage:"* ]]
}

@test "over a package manager's install: --install and --remove change nothing and name the manager's command" {
	# What a .deb or an .rpm leaves: the payload, dpkg's or rpm's, and the
	# installed copy with its own script and the manager's marker.
	package_install() {
		cp -R "$PKG/payload/." "$ROOT/"
		mkdir -p "$ROOT/usr/lib/corvane-tools"
		cp "$SRC/native/install-managed" "$ROOT/usr/lib/corvane-tools/install"
		echo 1.0.0 >"$ROOT/usr/lib/corvane-tools/VERSION"
		printf '%b' "$1" >"$ROOT/usr/lib/corvane-tools/package-manager"
	}
	state() {
		tree "$ROOT"
		(cd "$ROOT" && find . -type f ! -path "$SCRIPT_LOCK" -exec sha256sum {} + | LC_ALL=C sort)
	}
	local m=$ROOT/usr/lib/corvane-tools/package-manager
	local cases=(
		"the .deb's, install|--install|manager=dpkg\nremove=apt remove corvane-tools\n|:|3|As root, remove them with \"apt remove corvane-tools\" (then this package can be installed)"
		"the .rpm's, remove|--remove|manager=rpm\nremove=dnf remove corvane-tools\n|:|3|As root, remove them with \"dnf remove corvane-tools\""
		"an unknown manager: its text is not shown|--install|manager=zypper\nremove=rm -rf /\n|:|3|As root, remove them with the package manager (then"
		"another user's marker|--install|manager=dpkg\n|chown 1000 $m|1|the package manager's marker /usr/lib/corvane-tools/package-manager is not read: belongs to the user with id 1000, not to root."
		"a marker writable by all|--remove|manager=dpkg\n|chmod 666 $m|1|is not read: can be changed by users other than root (mode 0666)."
		"a marker that is a link|--install|manager=dpkg\n|mv $m $m.real; ln -s package-manager.real $m|1|is not read: is a symbolic link."
	)
	local c what opt marker how st want before
	for c in "${cases[@]}"; do
		IFS='|' read -r what opt marker how st want <<<"$c"
		rm -rf "$ROOT" "$PKG"
		world
		package_install "$marker"
		eval "$how"
		before=$(state)
		inst "$opt"
		echo "$what: $output"
		[ "$status" -eq "$st" ]
		[[ "$output" == *"$want"* ]]
		[[ "$output" != *"rm -rf"* ]]
		[ "$(state)" = "$before" ]
		[ ! -e "$ROOT/run/corvane-tools-install.script.lock" ]
		[ ! -s "$CALLS" ]
	done
}

@test "an install starts a bounded number of processes and waits for the disk no more often than it has files" {
	# The bench's script part measures this against dpkg -i; here it is
	# pinned, so that a change cannot quietly bring back a program a file.
	# The bound (kScriptProcesses in bench/bench.h) counts every process the
	# run starts, the stubs of uname, make and depmod with theirs.
	command -v strace >/dev/null || skip "no strace here (./dev setup installs it)"
	strace -f -qq -o "$W/trace" -e trace=process,fsync,fdatasync,syncfs,sync \
		"$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" "$PKG/install" --install >"$W/out"
	local processes syncs files
	processes=$(($(awk '{ print $1 }' "$W/trace" | sort -u | wc -l) - 1))
	syncs=$(grep -cE '^[0-9]+ +(fsync|fdatasync|syncfs|sync)\(' "$W/trace")
	files=$(find "$ROOT" -type f ! -path "$ROOT/run/*" ! -path "$ROOT/lib/modules/$RELEASE/build/*" | wc -l)
	echo "processes $processes, fsync, fdatasync, syncfs and sync $syncs, files $files"
	[ "$processes" -le 60 ]
	[ "$syncs" -le "$files" ]
}

@test "where no hard link can be made, the old file's copy reaches its place whole: a run killed mid-copy is rolled back to the originals" {
	inst --install
	[ "$status" -eq 0 ]
	rm -rf "$PKG"
	make_package "$PKG" 2.0.0
	echo "log_level=error" >"$PKG/payload/etc/corvane-tools/tools.conf"
	view() {
		tree "$ROOT"
		(cd "$ROOT" && find . -type f ! -path "$SCRIPT_LOCK" -exec sha256sum {} + | LC_ALL=C sort -k 2)
	}
	cp -a "$ROOT" "$W/root.v1"
	local before
	before=$(view)
	# ln -P failing as on a file system without hard links (EPERM), so
	# that the old files are copied; cp -P -p, that copy, writing half of
	# the file at its Nth call and killing the script there, as a SIGKILL
	# or a crash mid-copy can (0: never).
	cat >"$BIN/ln" <<-'STUB'
		#!/bin/sh
		[ "$1" != -P ] || { echo "ln: failed to create hard link: Operation not permitted" >&2; exit 1; }
		exec /bin/ln "$@"
	STUB
	cat >"$BIN/cp" <<-STUB
		#!/bin/sh
		if [ "\$1 \$2 \$3" = "-P -p --" ]; then
			n=\$((\$(cat "$W/cp-calls" 2>/dev/null || echo 0) + 1))
			echo \$n >"$W/cp-calls"
			if [ "\$n" -eq "\$(cat "$W/cp-kill")" ]; then
				head -c \$((\$(wc -c <"\$4") / 2)) "\$4" >"\$5"
				kill -KILL \$PPID
				exit 1
			fi
		fi
		exec /bin/cp "\$@"
	STUB
	chmod 755 "$BIN/ln" "$BIN/cp"
	local n
	for n in 1 3 0; do
		echo "# killed at copy $n"
		rm -rf "$ROOT" "$W/tmp.killed" "$W/cp-calls"
		cp -a "$W/root.v1" "$ROOT"
		echo "$n" >"$W/cp-kill"
		if [ "$n" = 0 ]; then
			# The copies renamed beside their targets, then removed at the end.
			inst --install
			[ "$status" -eq 0 ]
			[ "$(cat "$ROOT/usr/lib/corvane-tools/VERSION")" = 2.0.0 ]
			[ -z "$(find "$ROOT" -name '*.cvn-*')" ]
			continue
		fi
		SCRIPT_TMPDIR=$W/tmp.killed inst --install
		[ "$status" -eq 137 ]
		# The next run rolls the killed one back, then stops at its build.
		mv "$BIN/ln" "$BIN/cp" "$W/"
		touch "$W/make-fails"
		inst --install
		rm "$W/make-fails"
		mv "$W/ln" "$W/cp" "$BIN/"
		[ "$status" -eq 1 ]
		[[ "$output" == *"install: rolled back: the system is as it was before this run"* ]]
		diff <(echo "$before") <(view)
	done
}
