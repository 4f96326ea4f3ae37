#!/usr/bin/env bash
# The .deb's roads' discs, for prepare.sh: the signed apt repository of the
# .deb beside the tarball, as `./dev package --repo` makes it
# (cmake/native_repo.sh, a key made for this run), on an ISO 9660 disc that
# the guest mounts on /media/corvane (its keyring and its .sources with
# Signed-By at the top, as README's fleet section has a guest add them);
# and a second disc with the repository after a newer package came: the
# same package as a newer version (VERSION raised, a new default in its
# settings file, the .deb made by cmake/native_packages.sh as ./dev package
# makes one) beside the first, signed with the same key. The key is gone
# at the end: the guests trust it through the keyring on the discs alone.
# Prints the discs' settings for the tests as shell assignments.
#
# usage: repo_discs.sh DIR TARBALL
set -euo pipefail
dir=$(realpath -m "${1:?usage: repo_discs.sh DIR TARBALL}")
tarball=$(realpath "${2:?usage: repo_discs.sh DIR TARBALL}")
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../..
top=$(basename "$tarball" .tar.gz)
version=${top#corvane-tools-}
version=${version%-linux-x86_64}
deb=$(dirname "$tarball")/corvane-tools_${version}_amd64.deb
[ -f "$deb" ] || { echo "repo_discs: no $deb beside the tarball (./dev package writes it)" >&2; exit 1; }

work=$dir/../deb-discs
rm -rf "$work"
mkdir -p "$work"
# The key's home under /tmp: gpg-agent's socket lies in it, and a socket's
# path is short.
home=$(mktemp -d /tmp/cvn-vm-repo-key.XXXXXX)
trap 'gpgconf --homedir "$home" --kill all 2>/dev/null || :; rm -rf "$home" "$work"' EXIT
url=file:///media/corvane

# disc NAME LABEL DEB...: DIR/../NAME.iso, the repository of those packages.
disc() {
  local name=$1 label=$2
  shift 2
  "$src/cmake/native_repo.sh" --gnupghome "$home" --url "$url" "$work/$name" "$@" >&2
  xorriso -as mkisofs -quiet -V "$label" -J -r -o "$dir/../$name.iso" "$work/$name" >&2
}
disc deb-repo CVNDEBREPO "$deb"

new=$version.1
newtop=corvane-tools-$new-linux-x86_64
mkdir -p "$work/newer"
tar -xzf "$tarball" -C "$work/newer"
mv "$work/newer/$top" "$work/newer/$newtop"
echo "$new" >"$work/newer/$newtop/VERSION"
printf '\n# a default new in %s\nretries=5\n' "$new" \
  >>"$work/newer/$newtop/payload/etc/corvane-tools/tools.conf"
tar -czf "$work/newer/$newtop.tar.gz" --owner=root:0 --group=root:0 -C "$work/newer" "$newtop"
"$src/cmake/native_packages.sh" "$work/newer/$newtop.tar.gz" >/dev/null
disc deb-repo-newer CVNDEBREPO_NEW "$deb" "$work/newer/corvane-tools_${new}_amd64.deb"

printf 'CVN_VM_DEB_REPO_ISO=%q\nCVN_VM_DEB_NEWER_ISO=%q\n' \
  "$(realpath "$dir/../deb-repo.iso")" "$(realpath "$dir/../deb-repo-newer.iso")"
