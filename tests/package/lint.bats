#!/usr/bin/env bats
# The package's shell scripts are POSIX sh, executable, and shellcheck-clean.

SRC="$BATS_TEST_DIRNAME/../.."

@test "every shell script the package ships: #!/bin/sh, executable, shellcheck -s sh clean" {
	local f
	for f in pkgscripts/install pkgscripts/check_selinux.sh pkgscripts/check_disk_space.sh \
		pkgscripts/payload/usr/bin/corvane-tools-version cmake/check_portable.sh \
		cmake/check_package.sh; do
		echo "$f"
		[ "$(head -n 1 "$SRC/$f")" = "#!/bin/sh" ]
		[ -x "$SRC/$f" ]
		shellcheck -s sh "$SRC/$f"
	done
}
