#!/usr/bin/env bats
# The package's shell scripts are POSIX sh, executable, and shellcheck-clean
# (-x: with the parts they source).

SRC="$BATS_TEST_DIRNAME/../.."

@test "every shell script the package ships: #!/bin/sh, executable, shellcheck -s sh clean" {
	local f
	for f in pkgscripts/install pkgscripts/check_selinux.sh pkgscripts/check_disk_space.sh \
		pkgscripts/payload/usr/bin/corvane-tools-version cmake/check_portable.sh \
		cmake/check_package.sh; do
		echo "$f"
		[ "$(head -n 1 "$SRC/$f")" = "#!/bin/sh" ]
		[ -x "$SRC/$f" ]
		shellcheck -s sh -x "$SRC/$f"
	done
}

@test "the install script's parts: #!/bin/sh, executable as every file of installer/, shellcheck -s sh clean; the scripts with them" {
	local part n=0
	for part in $(sed -n 's/^part \([a-z_]*\) .*/\1/p' "$SRC/pkgscripts/install"); do
		echo "pkgscripts/$part.sh"
		[ "$(head -n 1 "$SRC/pkgscripts/$part.sh")" = "#!/bin/sh" ]
		[ -x "$SRC/pkgscripts/$part.sh" ]
		shellcheck -s sh "$SRC/pkgscripts/$part.sh"
		n=$((n + 1))
	done
	[ "$n" -gt 1 ]
	# The driver and pm.sh with the parts they source, followed.
	(cd "$SRC/pkgscripts" && shellcheck -s sh -x install pm.sh)
}

@test "the .deb's maintainer scripts and the .rpm's scriptlets, as the packages carry them, the scripts that make the packages and the install script's stand-in they carry: shellcheck -s sh clean" {
	local s n=0
	(cd "$SRC/cmake" && shellcheck -s sh native_packages.sh native_repo.sh)
	# The install script's stand-in that the packages put in its place.
	[ "$(head -n 1 "$SRC/pkgscripts/native/install-managed")" = "#!/bin/sh" ]
	[ -x "$SRC/pkgscripts/native/install-managed" ]
	shellcheck -s sh "$SRC/pkgscripts/native/install-managed"
	for s in deb/preinst deb/postinst deb/prerm deb/postrm rpm/pre rpm/post rpm/preun rpm/postun rpm/posttrans; do
		echo "$s"
		"$SRC/cmake/native_packages.sh" --script "${s%/*}" "${s#*/}" >"$BATS_TEST_TMPDIR/script"
		[ "$(head -n 1 "$BATS_TEST_TMPDIR/script")" = "#!/bin/sh" ]
		shellcheck -s sh "$BATS_TEST_TMPDIR/script"
		n=$((n + 1))
	done
	# Every script of pkgscripts/native has its place above.
	[ "$n" -eq "$(find "$SRC/pkgscripts/native/deb" "$SRC/pkgscripts/native/rpm" -type f | wc -l)" ]
}
