# Shared set-up of the install script's tests (bats 1.8).
# shellcheck disable=SC2034,SC2154 # used by the .bats files; set by bats' run
#
# Each test has a world under $BATS_TEST_TMPDIR:
#   $ROOT     the scratch root the script installs into (CVN_ROOT); it starts
#             with a few directories of a system (etc, run, usr/bin, usr/lib) and
#             the running kernel's build tree lib/modules/$RELEASE/build
#   $PKG      an unpacked package: pkgscripts/install and its parts in
#             installer/, payload/, modules/,
#             VERSION, and small stand-ins for the installer's files
#   $BIN      stubs of uname, make and depmod, first on PATH; $CALLS has a
#             line per call of make and depmod
# The script runs under "env -i": nothing of the caller leaks into it.

SRC="$BATS_TEST_DIRNAME/../../pkgscripts"
ENV_BIN=$(command -v env)

world() {
	W=$BATS_TEST_TMPDIR
	ROOT=$W/root
	PKG=$W/pkg
	BIN=$W/bin
	CALLS=$W/calls
	RELEASE=6.1.0-cvn-amd64
	mkdir -p "$ROOT/etc" "$ROOT/run" "$ROOT/usr/bin" "$ROOT/usr/lib" "$ROOT/lib/modules/$RELEASE/build" "$BIN"
	# A build tree is one with a Makefile (or include/), as pm.sh checks.
	: >"$ROOT/lib/modules/$RELEASE/build/Makefile"
	: >"$CALLS"
	echo "$RELEASE" >"$W/release"
	make_package "$PKG" 1.0.0

	# uname -r: the release of the "running" kernel.
	cat >"$BIN/uname" <<-STUB
		#!/bin/sh
		cat "$W/release"
	STUB
	# make, as kbuild's "modules" target: writes <name>.ko into M= for the
	# Makefile's obj-m := <name>.o; with $W/make-fails it fails the way gcc
	# does, its diagnostics on standard error.
	cat >"$BIN/make" <<-STUB
		#!/bin/sh
		echo "make \$*" >>"$CALLS"
		for a; do case \$a in M=*) m=\${a#M=} ;; esac; done
		if [ -e "$W/make-fails" ]; then
			echo "\$m/corvane_tools.c:21:9: error: implicit declaration of function 'sysfs_emit'" >&2
			echo "make[1]: *** [scripts/Makefile.build:250: \$m/corvane_tools.o] Error 1" >&2
			exit 2
		fi
		name=\$(sed -n 's/^obj-m := \(.*\)\.o\$/\1/p' "\$m/Makefile")
		echo "  LD [M]  \$m/\$name.ko"
		printf 'module %s\n' "\$name" >"\$m/\$name.ko"
	STUB
	cat >"$BIN/depmod" <<-STUB
		#!/bin/sh
		echo "depmod \$*" >>"$CALLS"
	STUB
	chmod 755 "$BIN/uname" "$BIN/make" "$BIN/depmod"
}

# install_parts: the names of the parts that the install script sources
# (installer/<name>.sh in the package), as its "part NAME" lines name them.
install_parts() {
	sed -n 's/^part \([a-z_]*\) .*/\1/p' "$SRC/install"
}

# make_package DIR VERSION: an unpacked package of that version.
make_package() {
	mkdir -p "$1/installer" "$1/resources/de/LC_MESSAGES"
	cp "$SRC/install" "$1/install"
	local part
	for part in $(install_parts); do cp "$SRC/$part.sh" "$1/installer/"; done
	cp -R "$SRC/payload" "$SRC/modules" "$1/"
	echo "$2" >"$1/VERSION"
	printf '#!/bin/sh\necho program %s\n' "$2" >"$1/installer/cvnguestinstall"
	printf '#!/bin/sh\n' >"$1/installer/pm.sh"
	chmod 755 "$1/installer/cvnguestinstall" "$1/installer/pm.sh"
	echo "catalogue $2" >"$1/resources/de/LC_MESSAGES/install.mo"
	echo "licence" >"$1/LICENSE"
}

# inst ARGS...: runs the package's install script with ARGS into $ROOT.
# A run that the test kills outright leaves its scratch directory, which no
# trap can remove: for it the test sets SCRIPT_TMPDIR, a directory of its
# world that inst makes (root's, 0700) and hands to the script as TMPDIR, so
# that the scratch directory stays in the world and not in /tmp.
inst() {
	script_tmpdir
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" ${SCRIPT_TMPDIR:+TMPDIR="$SCRIPT_TMPDIR"} \
		"$PKG/install" "$@"
	printf '%s\n' "$output"
}

# installed_copy ARGS...: runs the installed copy, from its own place
# (SCRIPT_TMPDIR as for inst).
installed_copy() {
	script_tmpdir
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" ${SCRIPT_TMPDIR:+TMPDIR="$SCRIPT_TMPDIR"} \
		"$ROOT/usr/lib/corvane-tools/install" "$@"
	printf '%s\n' "$output"
}

script_tmpdir() {
	[ -z "${SCRIPT_TMPDIR:-}" ] || [ -d "$SCRIPT_TMPDIR" ] || mkdir -m 700 "$SCRIPT_TMPDIR"
}

# The install script's lock file, relative to a root: it stays by design,
# so the views of a root below leave it out.
SCRIPT_LOCK=./run/corvane-tools-install.script.lock

# tree DIR: every path under DIR with its type and mode, sorted; the
# script's lock file left out.
tree() {
	(cd "$1" && find . ! -path "$SCRIPT_LOCK" -printf '%y %m %p\n' | LC_ALL=C sort)
}

# manifest_line REL: the manifest's line for REL.
manifest_line() {
	awk -v p="$1" '{ l = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, ""); if ($0 == p) print l }' \
		"$ROOT/usr/lib/corvane-tools/manifest"
}

sha() {
	set -- "$(sha256sum <"$1")"
	echo "${1%% *}"
}
