#!/usr/bin/env bats
# The .deb and the .rpm that ./dev package writes beside each tarball: their
# lint, what they hold, the rpm's scriptlets run by rpm in a scratch root,
# and dnf's install from the signed repository into an installroot. (The
# .deb's maintainer scripts run in a real Debian root: the system tests'
# native_package_test.cpp.)
#
# The packages are those beside CVN_TEST_TOOLS_PACKAGE, the tarball that
# ./dev test builds; the aarch64 ones in its build directory beside. No RPM
# distribution runs here, so the rpm's scriptlets meet stubs of dkms and
# systemctl, each copying the real command's behaviour that they rely on
# (below), in a root whose tools are busybox's, its shell dash.
# shellcheck disable=SC2034 # bats' run sets status and output

SRC="$BATS_TEST_DIRNAME/../.."

setup() {
	[ -n "${CVN_TEST_TOOLS_PACKAGE:-}" ] ||
		skip "CVN_TEST_TOOLS_PACKAGE is not set: ./dev test builds the tools package and runs these tests"
	TARBALL=$CVN_TEST_TOOLS_PACKAGE
	DIR=${TARBALL%/*}
	TOP=$(basename "$TARBALL" .tar.gz)
	V=$(tar -xzOf "$TARBALL" "$TOP/VERSION")
	DEB=$DIR/corvane-tools_${V}_amd64.deb
	RPM=$DIR/corvane-tools-$V-1.x86_64.rpm
	local p
	for p in "$DEB" "$RPM"; do
		[ -f "$p" ] || { echo "no $p beside the tarball: ./dev package writes it"; return 1; }
	done
	W=$BATS_TEST_TMPDIR
}

need() {
	local t
	for t in "$@"; do
		command -v "$t" >/dev/null 2>&1 || skip "$t is not installed (./dev package installs it)"
	done
}

@test "lintian and rpmlint report nothing on the .deb and the .rpm of each architecture" {
	need lintian rpmlint
	local a debs=("$DEB") rpms=("$RPM")
	a=$DIR/../production-aarch64/corvane-tools_${V}_arm64.deb
	[ ! -f "$a" ] || debs+=("$a")
	a=$DIR/../production-aarch64/corvane-tools-$V-1.aarch64.rpm
	[ ! -f "$a" ] || rpms+=("$a")
	run lintian --pedantic "${debs[@]}"
	echo "$output"
	[ "$status" -eq 0 ]
	[ -z "$(printf '%s\n' "$output" | grep -v '^running with root privileges')" ]
	run rpmlint -c "$SRC/pkgscripts/native/rpmlint.toml" "${rpms[@]}"
	echo "$output"
	[ "$status" -eq 0 ]
	[[ "$output" == *" ${#rpms[@]} packages and 0 "*" checked; 0 errors, 0 warnings"* ]]
}

@test "the .rpm and the .deb hold the tarball's files where an installed copy has them, the settings a conffile, and the scriptlets" {
	need rpm dpkg-deb
	mkdir "$W/t"
	tar -xzf "$TARBALL" -C "$W/t"
	local p=$W/t/$TOP
	# What each must hold, from the tarball.
	{
		(cd "$p/payload" && find . -type f | sed 's|^\.||')
		(cd "$p/modules/corvane_tools" && find . -type f | sed "s|^\.|/usr/src/corvane_tools-$V|")
		(cd "$p" && find installer resources LICENSE VERSION -type f | sed 's|^|/usr/lib/corvane-tools/|')
		echo /usr/lib/corvane-tools/install
		echo /usr/lib/corvane-tools/package-manager
		echo /usr/share/man/man1/corvane-tools-version.1.gz
	} | LC_ALL=C sort >"$W/want"
	rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$RPM" | sed -n 's/^-[^ ]* //p' | LC_ALL=C sort >"$W/rpm"
	diff "$W/want" "$W/rpm"
	dpkg-deb --fsys-tarfile "$DEB" | tar -t | sed -n 's|^\./|/|;/[^/]$/p' | LC_ALL=C sort >"$W/deb"
	diff <(cat "$W/want" - <<-EOF | LC_ALL=C sort
		/usr/share/doc/corvane-tools/changelog.gz
		/usr/share/doc/corvane-tools/copyright
		/usr/share/lintian/overrides/corvane-tools
	EOF
	) "$W/deb"
	# The files are the tarball's, byte for byte; dkms.conf has its version.
	dpkg-deb -x "$DEB" "$W/d"
	cmp "$p/installer/cvnguestinstall" "$W/d/usr/lib/corvane-tools/installer/cvnguestinstall"
	cmp "$p/payload/etc/corvane-tools/tools.conf" "$W/d/etc/corvane-tools/tools.conf"
	grep -qx "PACKAGE_VERSION=\"$V\"" "$W/d/usr/src/corvane_tools-$V/dkms.conf"
	grep -qx 'remove=apt remove corvane-tools' "$W/d/usr/lib/corvane-tools/package-manager"
	# The installed copy's install script upgrades and removes nothing: it
	# names the manager's command (the installer's Remove logs it).
	local opt
	for opt in --remove --install; do
		run "$W/d/usr/lib/corvane-tools/install" "$opt"
		[ "$status" -eq 1 ]
		[ "$output" = "install: Error: Corvane Tools $V are installed by the package manager (dpkg), which alone upgrades and removes them: remove them with \"apt remove corvane-tools\", upgrade them with the package manager." ]
	done
	# The command it names comes from a fixed set, by the marker's first
	# manager= line: nothing else of the marker is said.
	local marker said
	while IFS='|' read -r marker said; do
		printf '%b' "$marker" >"$W/d/usr/lib/corvane-tools/package-manager"
		run "$W/d/usr/lib/corvane-tools/install" --remove
		[ "$status" -eq 1 ]
		[[ "$output" == *"$said"* ]] || { echo "marker '$marker': $output"; false; }
		[[ "$output" != *"rm -rf"* ]]
	done <<-'EOF'
		manager=rpm\nremove=dnf remove corvane-tools\n|(rpm), which alone upgrades and removes them: remove them with "dnf remove corvane-tools",
		manager=apt\nremove=rm -rf /\n|(dpkg), which alone upgrades and removes them: remove them with "apt remove corvane-tools",
		manager=rpm; rm -rf /\nremove=rm -rf /\n|(dpkg or rpm), which alone upgrades and removes them: remove them with "the package manager",
		remove=rm -rf /\nmanager=dpkg\nmanager=rpm\n|(dpkg), which alone upgrades and removes them: remove them with "apt remove corvane-tools",
	EOF

	# The settings: a conffile of the .deb, %config(noreplace) in the .rpm.
	[ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./conffiles)" = /etc/corvane-tools/tools.conf ]
	[ "$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$RPM" | grep ' /etc/corvane-tools/tools.conf$')" = \
		"cn /etc/corvane-tools/tools.conf" ]
	# What they need and recommend.
	[ "$(dpkg-deb -f "$DEB" Depends)" = dkms ]
	[[ "$(dpkg-deb -f "$DEB" Recommends)" == "linux-headers-amd64 | "* ]]
	rpm -qp --requires "$RPM" | grep -qx dkms
	[ "$(rpm -qp --recommends "$RPM")" = kernel-devel ]

	# The scriptlets, each a shell script: rpm -qlp --scripts lists them
	# with the files.
	run rpm -qlp --scripts "$RPM"
	[ "$status" -eq 0 ]
	local s
	for s in preinstall postinstall preuninstall postuninstall posttrans; do
		[[ "$output" == *"$s scriptlet (using /bin/sh):"* ]] || { echo "no $s scriptlet"; false; }
	done
	[[ "$output" == *'/usr/lib/corvane-tools/installer/cvnguestinstall'* ]]
	[[ "$output" == *'dkms install --force -m "$_m" -v "$VERSION" -k "$_k"'* ]]
	[[ "$output" == *'systemctl --no-reload preset "$UNIT"'* ]]
	[[ "$output" == *'"$LIBDIR/install" --remove'* ]]
}

# ---- The .rpm's scriptlets in a scratch root --------------------------------

# dkms_stub FILE: the dkms stand-in of the scratch roots (above).
dkms_stub() {
	cat >"$1" <<-'STUB'
		#!/bin/sh
		echo "dkms $*" >>/calls
		cmd=$1; shift
		m="" v="" k="" all=""
		while [ $# -gt 0 ]; do
			case $1 in -m) m=$2; shift ;; -v) v=$2; shift ;; -k) k=$2; shift ;; --all) all=1 ;; esac
			shift
		done
		[ -n "$m" ] || m=${cmd#*/}
		case $cmd in
		add)
			[ -f "/usr/src/$m-$v/dkms.conf" ] || { echo "Error! Could not find /usr/src/$m-$v/dkms.conf"; exit 2; }
			[ ! -e "/var/lib/dkms/$m/$v" ] || { echo "Error! DKMS tree already contains: $m-$v"; exit 3; }
			mkdir -p "/var/lib/dkms/$m/$v" && ln -s "/usr/src/$m-$v" "/var/lib/dkms/$m/$v/source" ;;
		install)
			[ -d "/var/lib/dkms/$m/$v" ] || { echo "Error! $m/$v is not added"; exit 3; }
			[ -e "/lib/modules/$k/build" ] || { echo "Error! No kernel headers for $k"; exit 1; }
			mkdir -p "/var/lib/dkms/$m/$v/$k/x86_64/module" "/lib/modules/$k/updates/dkms"
			echo "$m $v" >"/var/lib/dkms/$m/$v/$k/x86_64/module/$m.ko"
			echo "$m $v" >"/lib/modules/$k/updates/dkms/$m.ko" ;;
		status)
			[ -d "/var/lib/dkms/$m/$v" ] || exit 0
			n=0
			for d in /var/lib/dkms/$m/$v/*/x86_64; do
				[ -d "$d" ] || continue
				d=${d%/x86_64}; echo "$m/$v, ${d##*/}, x86_64: installed"; n=1
			done
			[ $n = 1 ] || echo "$m/$v: added" ;;
		remove)
			[ -n "$all" ] && [ -d "/var/lib/dkms/$m/$v" ] || { echo "Error! $m/$v is not added"; exit 3; }
			for f in /lib/modules/*/updates/dkms/$m.ko; do
				[ "$(cat "$f" 2>/dev/null)" != "$m $v" ] || rm -f "$f"
				rmdir "${f%/*}" "${f%/dkms/*}" 2>/dev/null
			done
			rm -rf "/var/lib/dkms/$m/$v" ;;
		esac
	STUB
	chmod 0755 "$1"
}

# gnu_tools R: GNU find, and dash as /bin/sh, with their libraries, in R.
# The scriptlets' check of a kernel build tree (the install script's walk)
# needs find's -printf, which busybox's find lacks, and busybox's shell
# runs its own find whatever PATH says; every RPM distribution has GNU
# findutils and a shell that runs the find on its PATH.
gnu_tools() {
	local l
	mkdir -p "$1/usr/bin" "$1/bin"
	cp /usr/bin/find "$1/usr/bin/find"
	cp /bin/dash "$1/bin/sh"
	for l in $({ ldd /usr/bin/find && ldd /bin/dash; } | awk '/=>/ { print $3 } !/=>/ && $1 ~ /^\// { print $1 }' | sort -u); do
		mkdir -p "$1${l%/*}"
		cp -L "$l" "$1$l"
	done
}

# scratch_root R: a root that rpm --root runs the scriptlets in: busybox's
# tools, GNU find and a dash shell (gnu_tools), the directories that a system's own packages own
# (filesystem, systemd, dkms), two kernels (one with its build tree, one without),
# systemd running (/run/systemd/system), and stubs:
#   dkms       as dkms 3.0.10: "add" registers /usr/src/<m>-<v> (which must
#              hold dkms.conf) under /var/lib/dkms/<m>/<v>, "install --force
#              -k K" builds and installs for K (a build tree needed), "status
#              -m -v" prints a line a kernel ("added" without one), "remove
#              --all" takes the version out with its installed modules (and
#              their directories, once empty) and leaves /var/lib/dkms/<m>
#   systemctl  as systemctl with a running manager: preset, daemon-reload,
#              start, disable --now succeed
# Every call of theirs is a line of R/calls.
scratch_root() {
	local r=$1 t
	mkdir -p "$r/bin" "$r/usr/sbin" "$r/usr/bin" "$r/lib/modules/6.1.0-a/build" \
		"$r/lib/modules/6.1.0-b" "$r/run/systemd/system" "$r/var/log" "$r/var/lib/dkms" "$r/tmp" "$r/etc" \
		"$r/usr/lib/systemd/system" "$r/usr/share/man/man1" "$r/usr/src" "$r/var/tmp"
	mkdir -p "$r/dev" && mknod -m 0666 "$r/dev/null" c 1 3
	cp /bin/busybox "$r/bin/busybox"
	for t in cat date mv rm rmdir stat tail mkdir ls ln awk head wc readlink; do ln -s busybox "$r/bin/$t"; done
	gnu_tools "$r"
	: >"$r/calls"
	dkms_stub "$r/usr/sbin/dkms"
	cat >"$r/usr/bin/systemctl" <<-'STUB'
		#!/bin/sh
		echo "systemctl $*" >>/calls
	STUB
	chmod 0755 "$r/usr/bin/systemctl"
	rpm --root "$r" --initdb
}

# files_of R: R's files, but rpm's database and the stubs' record.
files_of() {
	(cd "$1" && find . \( -path ./dev -o -path ./var/lib/rpm -o -path ./usr/lib/sysimage -o -path ./calls \) -prune -o -print) |
		LC_ALL=C sort
}

# newer_rpm VERSION: the .rpm of a newer package, made as ./dev package
# makes one from a tarball: the tarball's tree with that version and a new
# default setting. Prints its path.
newer_rpm() {
	local t=corvane-tools-$1-linux-x86_64
	mkdir -p "$W/newer"
	tar -xzf "$TARBALL" -C "$W/newer"
	mv "$W/newer/$TOP" "$W/newer/$t"
	echo "$1" >"$W/newer/$t/VERSION"
	echo '# the newer default' >>"$W/newer/$t/payload/etc/corvane-tools/tools.conf"
	tar -czf "$W/newer/$t.tar.gz" --owner=root:0 --group=root:0 -C "$W/newer" "$t"
	"$SRC/cmake/native_packages.sh" "$W/newer/$t.tar.gz" | sed -n '/\.rpm$/p'
}

@test "rpm --root: the scriptlets add the module to DKMS for the kernels with headers, preset and start the unit; an upgrade keeps a changed setting (.rpmnew); the erase leaves the root as it was" {
	need rpm rpmbuild
	local r=$W/root c
	scratch_root "$r"
	files_of "$r" >"$W/before"

	run rpm --root "$r" -i --nodeps "$RPM"
	echo "$output"
	[ "$status" -eq 0 ]
	[[ "$output" == *"corvane-tools: installed the kernel module corvane_tools $V for Linux 6.1.0-a through DKMS"* ]]
	[[ "$output" == *"corvane-tools: Linux 6.1.0-b has no build tree (its headers are not installed): DKMS builds corvane_tools for it once they are"* ]]
	[[ "$output" == *"corvane-tools: Corvane Tools $V is installed"* ]]
	c=$(cat "$r/calls")
	echo "$c"
	[ "$c" = "systemctl --no-reload preset corvane-tools-module.service
systemctl daemon-reload
dkms status -m corvane_tools -v $V
dkms add -m corvane_tools -v $V
dkms install --force -m corvane_tools -v $V -k 6.1.0-a
systemctl start corvane-tools-module.service" ]
	[ "$(cat "$r/lib/modules/6.1.0-a/updates/dkms/corvane_tools.ko")" = "corvane_tools $V" ]
	[ ! -e "$r/lib/modules/6.1.0-b/updates" ]
	grep -q "corvane-tools (rpm %posttrans): installed the kernel module corvane_tools $V" "$r/var/log/corvane-tools-install.log"

	# An upgrade: the old version leaves DKMS in its %preun, the new one
	# comes in %posttrans; the changed setting stays, the new default is
	# .rpmnew.
	echo log_level=debug >>"$r/etc/corvane-tools/tools.conf"
	cp "$r/etc/corvane-tools/tools.conf" "$W/changed"
	local nv=$V+1 newer
	newer=$(newer_rpm "$nv")
	: >"$r/calls"
	run rpm --root "$r" -U --nodeps "$newer"
	echo "$output"
	[ "$status" -eq 0 ]
	c=$(cat "$r/calls")
	echo "$c"
	[ "$c" = "systemctl daemon-reload
dkms status -m corvane_tools -v $V
dkms remove -m corvane_tools -v $V --all
systemctl daemon-reload
dkms status -m corvane_tools -v $nv
dkms add -m corvane_tools -v $nv
dkms install --force -m corvane_tools -v $nv -k 6.1.0-a
systemctl start corvane-tools-module.service" ]
	cmp "$W/changed" "$r/etc/corvane-tools/tools.conf"
	grep -qx '# the newer default' "$r/etc/corvane-tools/tools.conf.rpmnew"
	[ "$(cat "$r/lib/modules/6.1.0-a/updates/dkms/corvane_tools.ko")" = "corvane_tools $nv" ]
	[ ! -e "$r/usr/src/corvane_tools-$V" ]
	[ -f "$r/usr/src/corvane_tools-$nv/dkms.conf" ]

	# The erase: the unit stopped and disabled, the module out of DKMS, the
	# log gone; rpm keeps the changed setting as .rpmsave.
	: >"$r/calls"
	rm "$r/etc/corvane-tools/tools.conf.rpmnew"
	run rpm --root "$r" -e corvane-tools
	echo "$output"
	[ "$status" -eq 0 ]
	c=$(cat "$r/calls")
	[ "$c" = "systemctl --no-reload disable --now corvane-tools-module.service
dkms status -m corvane_tools -v $nv
dkms remove -m corvane_tools -v $nv --all
systemctl daemon-reload" ]
	cmp "$W/changed" "$r/etc/corvane-tools/tools.conf.rpmsave"
	rm "$r/etc/corvane-tools/tools.conf.rpmsave"
	rmdir "$r/etc/corvane-tools"
	files_of "$r" | diff "$W/before" -
}

# fake_tarball_install R: what the tarball's installer leaves, as far as the
# takeover looks at it: the installed copy with its lists, and its install
# script, whose --remove (a stand-in for the real one, which the system
# test runs) records its call and takes the copy out, keeping the changed
# setting as the real removal does.
fake_tarball_install() {
	local r=$1 l=$1/usr/lib/corvane-tools
	mkdir -p "$l/installer" "$r/etc/corvane-tools"
	echo 0.9.0 >"$l/VERSION"
	echo 'f 644 0 etc/corvane-tools/tools.conf' >"$l/manifest"
	: >"$l/contents"
	echo 'log_level=debug' >"$r/etc/corvane-tools/tools.conf"
	cat >"$l/install" <<-'STUB'
		#!/bin/sh
		echo "tarball install $*" >>/calls
		echo "install: keeping /etc/corvane-tools/tools.conf: it was changed since it was installed"
		rm -rf /usr/lib/corvane-tools
		echo "install: Corvane Tools is removed"
	STUB
	chmod 0755 "$l/install"
}

@test "rpm --root over a tarball install: its copy's removal runs first when the copy is root's alone, and nothing of the package is installed when it is not" {
	need rpm
	local row how want r
	while IFS='|' read -r how want; do
		[ -n "$how" ] || continue
		echo "# $how"
		r=$W/$how
		scratch_root "$r"
		fake_tarball_install "$r"
		case $how in
		root-s) ;;
		user-s) chown 1000 "$r/usr/lib/corvane-tools/install" ;;
		writable) chmod 0757 "$r/usr/lib/corvane-tools/install" ;;
		linked)
			mv "$r/usr/lib/corvane-tools/install" "$r/usr/lib/corvane-tools/installer/x"
			ln -s installer/x "$r/usr/lib/corvane-tools/install" ;;
		sticky) chmod 1777 "$r/usr/lib/corvane-tools" ;;
		above) chmod 0775 "$r/usr/lib" && chgrp 1000 "$r/usr/lib" ;;
		installer-writable) chmod 0777 "$r/usr/lib/corvane-tools/installer" ;;
		installer-user-s) chown 1000 "$r/usr/lib/corvane-tools/installer" ;;
		esac
		run rpm --root "$r" -i --nodeps "$RPM"
		echo "$output"
		if [ "$want" = ok ]; then
			[ "$status" -eq 0 ]
			[[ "$output" == *"Corvane Tools 0.9.0, installed from the tarball, is under /usr/lib/corvane-tools: this package takes it over."* ]]
			[[ "$output" == *"corvane-tools:   install: Corvane Tools is removed"* ]]
			[ "$(head -n 1 "$r/calls")" = "tarball install --remove" ]
			# The setting the removal kept is the user's again; the package's
			# own beside it.
			[ "$(cat "$r/etc/corvane-tools/tools.conf")" = log_level=debug ]
			[ -f "$r/etc/corvane-tools/tools.conf.rpmnew" ]
			[ ! -e "$r/usr/lib/corvane-tools/manifest" ]
			rpm --root "$r" -q corvane-tools
		else
			[ "$status" -ne 0 ]
			[[ "$output" == *"its removal is not run: $want"* ]]
			! grep -q 'tarball install' "$r/calls" || false
			! rpm --root "$r" -q corvane-tools || false
			[ -f "$r/usr/lib/corvane-tools/manifest" ]
		fi
	done <<-EOF
		root-s|ok
		user-s|/usr/lib/corvane-tools/install belongs to the user with id 1000, not to root
		writable|/usr/lib/corvane-tools/install can be changed by users other than root (mode 0757)
		linked|/usr/lib/corvane-tools/install is a symbolic link
		sticky|/usr/lib/corvane-tools can be changed by users other than root (mode 1777)
		above|/usr/lib can be changed by users other than root (mode 0775)
		installer-writable|/usr/lib/corvane-tools/installer can be changed by users other than root (mode 0777)
		installer-user-s|/usr/lib/corvane-tools/installer belongs to the user with id 1000, not to root
	EOF
}

@test "rpm --root: no build in a kernel build tree that another user could change; that kernel is skipped, saying what to do" {
	need rpm
	local how why r
	while IFS='|' read -r how why; do
		[ -n "$how" ] || continue
		echo "# $how"
		r=$W/$how
		scratch_root "$r"
		case $how in
		user-s) chown 1000 "$r/lib/modules/6.1.0-a/build" ;;
		file-writable) echo 'all:' >"$r/lib/modules/6.1.0-a/build/Makefile" && chmod 0666 "$r/lib/modules/6.1.0-a/build/Makefile" ;;
		linked-out) mkdir -p "$r/home/u/tree" && chown 1000 "$r/home/u/tree" && rmdir "$r/lib/modules/6.1.0-a/build" &&
			ln -s /home/u/tree "$r/lib/modules/6.1.0-a/build" ;;
		esac
		run rpm --root "$r" -i --nodeps "$RPM"
		echo "$output"
		[ "$status" -eq 0 ]
		[[ "$output" == *"corvane-tools: not building corvane_tools for Linux 6.1.0-a: its build tree /lib/modules/6.1.0-a/build is not root's alone ($why); install the distribution's headers of Linux 6.1.0-a, or make the tree root's alone, then install this package again"* ]]
		[[ "$output" != *"no installed kernel has its headers"* ]]
		! grep -q '^dkms install' "$r/calls" || false
		[ ! -e "$r/lib/modules/6.1.0-a/updates" ]
		rpm --root "$r" -q corvane-tools
	done <<-EOF
		user-s|/lib/modules/6.1.0-a/build belongs to the user with id 1000, not to root
		file-writable|/lib/modules/6.1.0-a/build/Makefile can be changed by users other than root (mode 0666)
		linked-out|/home/u/tree belongs to the user with id 1000, not to root
	EOF
}

@test "rpm --root: the scriptlets write their log only where no one but root can put a link or a file in its place" {
	need rpm
	local how written r log
	while IFS='|' read -r how written; do
		[ -n "$how" ] || continue
		echo "# $how"
		r=$W/$how
		log=$r/var/log/corvane-tools-install.log
		scratch_root "$r"
		echo old >"$r/elsewhere"
		case $how in
		fresh) ;;
		root-s) echo 'an earlier line' >"$log" ;;
		group-writable-dir) chmod 0775 "$r/var/log" && chgrp 1000 "$r/var/log" ;;
		sticky-dir) chmod 1777 "$r/var/log" ;;
		linked) ln -s /elsewhere "$log" ;;
		user-s) echo 'a line of another user' >"$log" && chown 1000 "$log" ;;
		esac
		run rpm --root "$r" -i --nodeps "$RPM"
		echo "$output"
		[ "$status" -eq 0 ]
		[ "$(cat "$r/elsewhere")" = old ]
		if [ "$written" = yes ]; then
			grep -q "corvane-tools (rpm %posttrans): installed the kernel module corvane_tools $V" "$log"
			[ "$(stat -c %u "$log")" = 0 ]
		else
			! grep -qs "corvane-tools (rpm" "$log" || false
		fi
	done <<-EOF
		fresh|yes
		root-s|yes
		group-writable-dir|no
		sticky-dir|no
		linked|no
		user-s|no
	EOF
}

@test "the packages' file modes are set by kind, not taken from the tarball's files" {
	need rpm rpmbuild dpkg-deb
	local t=corvane-tools-$V-linux-x86_64 p deb rpm want
	mkdir -p "$W/modes"
	tar -xzf "$TARBALL" -C "$W/modes"
	p=$W/modes/$t
	# A tarball whose modes are wrong both ways.
	chmod 0755 "$p/payload/etc/corvane-tools/tools.conf" "$p/LICENSE"
	chmod 0644 "$p/payload/usr/bin/corvane-tools-version" "$p/installer/cvnguestinstall"
	chmod 0700 "$p/resources"
	tar -czf "$W/modes/$t.tar.gz" --owner=root:0 --group=root:0 -C "$W/modes" "$t"
	"$SRC/cmake/native_packages.sh" "$W/modes/$t.tar.gz" >"$W/modes/out"
	deb=$(sed -n '/\.deb$/p' "$W/modes/out") rpm=$(sed -n '/\.rpm$/p' "$W/modes/out")
	# The install's rule: directories, the install script, the installer's
	# files and what lies directly in a bin or sbin directory 0755, the rest 0644.
	rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" >"$W/modes/rpm"
	dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); if (p != "") print $1, p }' >"$W/modes/deb"
	local f m path
	for f in rpm deb; do
		while read -r m path; do
			case $path in
			/usr/lib/corvane-tools/install | /usr/lib/corvane-tools/installer/* | */bin/[!/]* | */sbin/[!/]*)
				want=-rwxr-xr-x ;;
			*) want=-rw-r--r-- ;;
			esac
			case $m in d*) want=drwxr-xr-x ;; esac
			case $path in */bin/*/* | */sbin/*/*) [ "${m:0:1}" = d ] || want=-rw-r--r-- ;; esac
			[ "$m" = "$want" ] || { echo "$f: $path is $m, not $want"; false; }
		done <"$W/modes/$f"
	done
	grep -qx -- '-rwxr-xr-x /usr/lib/corvane-tools/installer/cvnguestinstall' "$W/modes/rpm"
	grep -qx -- '-rw-r--r-- /etc/corvane-tools/tools.conf' "$W/modes/rpm"
	grep -qx -- 'drwxr-xr-x /usr/lib/corvane-tools/resources' "$W/modes/rpm"
}

# ---- dnf from the signed repository ----------------------------------------

@test "native_repo.sh: a kept keyring inside the repository, or the repository inside it, is refused before anything is made; a kept keyring's agent ends with the run" {
	need gpg gpgconf apt-ftparchive createrepo_c rpmsign
	local row repo home want
	while IFS='|' read -r row repo home want; do
		[ -n "$row" ] || continue
		echo "# $row"
		mkdir -p "$W/$row"
		ln -sfn "$W/$row/repo" "$W/$row/link"
		run env TMPDIR="$W" "$SRC/cmake/native_repo.sh" --gnupghome "$W/$row/$home" "$W/$row/$repo" "$RPM"
		echo "$output"
		if [ "$want" = ok ]; then
			[ "$status" -eq 0 ]
			[ -f "$W/$row/$repo/RPM-GPG-KEY-corvane-tools" ]
			# No agent of the run is left on the kept keyring; its key stays
			# (which an agent started again reads).
			[ ! -S "$(gpgconf --homedir "$W/$row/$home" --list-dirs agent-socket)" ]
			gpg --homedir "$W/$row/$home" --batch --list-secret-keys "Corvane Tools repository" >/dev/null
			gpgconf --homedir "$W/$row/$home" --kill gpg-agent
		else
			[ "$status" -ne 0 ]
			[[ "$output" == *"$want"* ]]
			[ ! -e "$W/$row/$repo/RPM-GPG-KEY-corvane-tools" ]
			! find "$W/$row" -name 'pubring.*' | grep -q . || false
		fi
	done <<-EOF
		apart|repo|key|ok
		key-in-repo|repo|repo/key|is inside the repository $W/key-in-repo/repo, which is published
		key-in-linked-repo|link|repo/key|is inside the repository $W/key-in-linked-repo/repo, which is published
		key-is-repo|repo|repo|is inside the repository $W/key-is-repo/repo, which is published
		repo-in-key|key/repo|key|the repository $W/repo-in-key/key/repo is inside the keyring $W/repo-in-key/key
	EOF
}

# stand_in_rpm DIR NAME HEADER-LINES INSTALL-LINES FILES: a package of stand-ins
# built into DIR.
stand_in_rpm() {
	cat >"$W/$2.rpmbuild" <<-EOF
		Name: $2
		Version: 1
		Release: 1
		Summary: a stand-in of the test
		License: MIT
		$3
		%description
		A stand-in of the test.
		%install
		$4
		%files
		$5
	EOF
	rpmbuild -bb --quiet --define "_topdir $W/top" --define "_rpmdir $1" --define "_tmppath $W" \
		--define '__os_install_post %{nil}' --define 'debug_package %{nil}' \
		--define '_build_id_links none' "$W/$2.rpmbuild"
}

@test "dnf installs the .rpm from the signed repository into an installroot, dkms from the guest's own repository; a repository or a package signed with another key is refused" {
	need dnf createrepo_c rpmbuild rpmsign gpg
	# The guest's own repository: what its distribution provides and the
	# package needs (a shell and coreutils, the dynamic loader's GNU hash
	# that rpm finds the program to need), and dkms, the stub above. Its
	# packages are unsigned stand-ins (gpgcheck=0 for it alone).
	dkms_stub "$W/dkms"
	stand_in_rpm "$W/base" guest-base 'Provides: /bin/sh coreutils rtld(GNU_HASH)' \
		'mkdir -p %{buildroot}/bin && cp /bin/busybox %{buildroot}/bin/ && for t in cat date mv rm rmdir stat tail mkdir ls ln awk head wc readlink; do ln -s busybox %{buildroot}/bin/$t; done' \
		'/bin/*'
	stand_in_rpm "$W/base" dkms 'BuildArch: noarch' \
		"mkdir -p %{buildroot}/usr/sbin && install -m 0755 $W/dkms %{buildroot}/usr/sbin/dkms" \
		/usr/sbin/dkms
	createrepo_c --quiet "$W/base"
	# The repository as ./dev package --repo makes it, its key made for the
	# run alone; another signed with a key of its own.
	TMPDIR=$W "$SRC/cmake/native_repo.sh" --url "file://$W/repo" "$W/repo" "$RPM"
	TMPDIR=$W "$SRC/cmake/native_repo.sh" "$W/other" "$RPM"
	grep -qx gpgcheck=1 "$W/repo/corvane-tools.repo"
	grep -qx repo_gpgcheck=1 "$W/repo/corvane-tools.repo"
	! ls "$W"/cvn-repo-key.* 2>/dev/null || false

	printf '[main]\ngpgcheck=1\nbest=True\nskip_if_unavailable=False\n' >"$W/dnf.conf"
	local row repo_check key want r
	while IFS='|' read -r row repo_check key want; do
		[ -n "$row" ] || continue
		echo "# $row"
		r=$W/$row
		mkdir -p "$r/dev" "$r/lib/modules/6.1.0-a/build" "$W/$row.repos"
		mknod -m 0666 "$r/dev/null" c 1 3
		gnu_tools "$r"
		printf '[base]\nname=base\nbaseurl=file://%s/base\ngpgcheck=0\n' "$W" >"$W/$row.repos/base.repo"
		sed -e "s|^repo_gpgcheck=.*|repo_gpgcheck=$repo_check|" -e "s|^gpgkey=.*|gpgkey=file://$W/$key|" \
			"$W/repo/corvane-tools.repo" >"$W/$row.repos/corvane-tools.repo"
		run dnf -y -c "$W/dnf.conf" --installroot="$r" --setopt=reposdir="$W/$row.repos" \
			--setopt=cachedir="$W/$row.cache" --releasever=12 --noplugins install corvane-tools
		echo "$output"
		if [ "$want" = ok ]; then
			[ "$status" -eq 0 ]
			[[ "$output" == *"Importing GPG key"*"From       : $W/repo/RPM-GPG-KEY-corvane-tools"* ]]
			rpm --root "$r" -q corvane-tools dkms guest-base
			[ -f "$r/usr/src/corvane_tools-$V/dkms.conf" ]
			[ -f "$r/usr/lib/corvane-tools/installer/cvnguestinstall" ]
			grep -qx "dkms install --force -m corvane_tools -v $V -k 6.1.0-a" "$r/calls"
			[[ "$output" == *"corvane-tools: Corvane Tools $V is installed"* ]]
		else
			[ "$status" -ne 0 ]
			[[ "$output" == *"$want"* ]]
			! rpm --root "$r" -q corvane-tools || false
		fi
	done <<-EOF
		signed|1|repo/RPM-GPG-KEY-corvane-tools|ok
		metadata-of-another-key|1|other/RPM-GPG-KEY-corvane-tools|repomd.xml GPG signature verification error
		package-of-another-key|0|other/RPM-GPG-KEY-corvane-tools|GPG check FAILED
	EOF
}
