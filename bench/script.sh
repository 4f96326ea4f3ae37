#!/bin/sh
# script.sh - the install script's side of the bench's script part, and
# dpkg's beside it (bench/script.cpp runs it).
#
#   script.sh prepare DIR SRC   a world in DIR as the transaction tables
#                               have it (tests/package/helpers.bash): the
#                               package of SRC's pkgscripts, stubs of
#                               uname, make and depmod in DIR/bin, and the
#                               root it installs into (DIR/root.empty);
#                               one install there, and what it placed made
#                               into DIR/same.deb by dpkg-deb
#   script.sh reset DIR         DIR/root as DIR/root.empty, and DIR/dpkg an
#                               empty root with its own admin directory,
#                               then sync
#   script.sh install DIR       the install script into DIR/root
#   script.sh dpkg DIR          dpkg -i DIR/same.deb into DIR/dpkg
# Nothing of the host's dpkg is touched: dpkg has --root and --admindir.
set -eu
cmd=$1 dir=$2

case $cmd in
prepare)
	src=$3/pkgscripts
	release=6.1.0-cvn-amd64
	rm -rf "$dir"
	mkdir -p "$dir/root.empty/etc" "$dir/root.empty/run" "$dir/root.empty/usr/bin" \
		"$dir/root.empty/usr/lib" "$dir/root.empty/lib/modules/$release/build" "$dir/bin" \
		"$dir/pkg/installer" "$dir/pkg/resources/de/LC_MESSAGES"
	: >"$dir/root.empty/lib/modules/$release/build/Makefile"
	echo "$release" >"$dir/release"
	cp "$src/install" "$dir/pkg/install"
	for part in $(sed -n 's/^part \([a-z_]*\) .*/\1/p' "$src/install"); do cp "$src/$part.sh" "$dir/pkg/installer/"; done
	cp -R "$src/payload" "$src/modules" "$dir/pkg/"
	echo 1.0.0 >"$dir/pkg/VERSION"
	printf '#!/bin/sh\necho program 1.0.0\n' >"$dir/pkg/installer/cvnguestinstall"
	printf '#!/bin/sh\n' >"$dir/pkg/installer/pm.sh"
	chmod 755 "$dir/pkg/installer/cvnguestinstall" "$dir/pkg/installer/pm.sh"
	echo "catalogue 1.0.0" >"$dir/pkg/resources/de/LC_MESSAGES/install.mo"
	echo licence >"$dir/pkg/LICENSE"
	# The stubs, as helpers.bash writes them: uname -r the "running"
	# kernel's release; make as kbuild's "modules" target, writing
	# <name>.ko into M=; depmod recording its call.
	printf '#!/bin/sh\ncat "%s/release"\n' "$dir" >"$dir/bin/uname"
	cat >"$dir/bin/make" <<-STUB
		#!/bin/sh
		echo "make \$*" >>"$dir/calls"
		for a; do case \$a in M=*) m=\${a#M=} ;; esac; done
		name=\$(sed -n 's/^obj-m := \(.*\)\.o\$/\1/p' "\$m/Makefile")
		echo "  LD [M]  \$m/\$name.ko"
		printf 'module %s\n' "\$name" >"\$m/\$name.ko"
	STUB
	printf '#!/bin/sh\necho "depmod $*" >>"%s/calls"\n' "$dir" >"$dir/bin/depmod"
	chmod 755 "$dir/bin/uname" "$dir/bin/make" "$dir/bin/depmod"
	"$0" reset "$dir"
	"$0" install "$dir" >/dev/null
	# The .deb: every file the install placed (the lock, which stays, and
	# the build tree, which was there, left out), root's, with their modes.
	mkdir -p "$dir/deb/DEBIAN"
	(cd "$dir/root" && find . -type f ! -path ./run/\* ! -path "./lib/modules/$release/build/*" |
		while IFS= read -r f; do
			mkdir -p "$dir/deb/${f%/*}"
			cp -p "$f" "$dir/deb/$f"
		done)
	printf 'Package: corvane-tools-bench\nVersion: 1.0.0\nArchitecture: all\nMaintainer: bench <bench@localhost>\nDescription: the install script'"'"'s files, for the bench\n' \
		>"$dir/deb/DEBIAN/control"
	dpkg-deb --root-owner-group -Zgzip -b "$dir/deb" "$dir/same.deb" >/dev/null
	find "$dir/deb" -type f ! -path '*/DEBIAN/*' | wc -l >"$dir/files"
	;;
reset)
	rm -rf "$dir/root" "$dir/dpkg"
	cp -a "$dir/root.empty" "$dir/root"
	mkdir -p "$dir/dpkg/var/lib/dpkg/updates" "$dir/dpkg/var/lib/dpkg/info"
	: >"$dir/dpkg/var/lib/dpkg/status"
	# Each side starts with nothing of the bench's waiting to be written,
	# so that neither flushes what the other's reset wrote.
	sync
	;;
install)
	exec env -i PATH="$dir/bin:/usr/bin:/bin" CVN_ROOT="$dir/root" "$dir/pkg/install" --install
	;;
dpkg)
	exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --root="$dir/dpkg" --admindir="$dir/dpkg/var/lib/dpkg" \
		--force-script-chrootless --log=/dev/null -i "$dir/same.deb"
	;;
esac
