#!/bin/sh
# check_package.sh TARBALL: fails unless the tools package's program is for
# the machine that the tarball's name promises
# (corvane-tools-<version>-linux-<arch>.tar.gz) and passes check_portable.sh
# there: a guest that unpacks the aarch64 package must not find an x86_64
# program in it, and the reverse.
set -eu
tarball=${1:?usage: check_package.sh TARBALL}
fail() { echo "check_package: $tarball: $*" >&2; exit 1; }

[ -f "$tarball" ] || fail "no such file"
name=${tarball##*/}
case $name in
corvane-tools-*-linux-*.tar.gz) ;;
*) fail "is not named corvane-tools-<version>-linux-<arch>.tar.gz" ;;
esac
top=${name%.tar.gz}
arch=${top##*-linux-}
case $arch in
x86_64 | aarch64) ;;
*) fail "names the architecture $arch, which the package is not built for" ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cvn-check-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tar -xzf "$tarball" -C "$scratch" "$top/installer/cvnguestinstall" 2>/dev/null ||
  fail "holds no $top/installer/cvnguestinstall"
# The verdict names the program by its place in the package.
status=0
verdict=$("$(dirname "$0")/check_portable.sh" "$scratch/$top/installer/cvnguestinstall" "$arch" 2>&1) ||
  status=$?
if [ "$status" -eq 0 ]; then
  printf '%s\n' "$verdict" | sed "s|$scratch/||"
else
  printf '%s\n' "$verdict" | sed "s|$scratch/||" >&2
fi
exit "$status"
