#!/usr/bin/env bash
# The Debian 13 ("trixie") root in which ./dev packager-build --trixie builds
# the installer as a distribution's packager would, with that release's
# compiler (GCC 14): debootstrap --variant=minbase with the build's
# dependencies from Debian's packages, kept under DIR between runs. Its
# stamp DIR.ok holds this script's checksum: a changed recipe makes the
# root again; an interrupted one (no stamp) too.
#
# The archive is the one this machine's apt reaches for bookworm/main; it
# serves trixie too. Where it cannot be reached it exits with status 77 and
# the line "packager: cannot make the root here: …" on standard error.
#
# usage: root.sh DIR
set -euo pipefail

dir=$(realpath -m "${1:?usage: root.sh DIR}")
suite=trixie
# The build's own (the compiler, CMake, Ninja, pkg-config, newt and S-Lang,
# msgfmt) and its unit tests' (GoogleTest, libvterm, bats).
packages=cmake,g++,ninja-build,pkgconf,libnewt-dev,libslang2-dev,gettext,libgtest-dev,libvterm-dev,bats

log() { printf 'packager: %s\n' "$*" >&2; }

version=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$dir.ok" ] && [ "$(cat "$dir.ok")" = "$version" ]; then
  log "the $suite root is kept in $dir"
  exit 0
fi

mirror=${CVN_DEBIAN_MIRROR:-$(apt-cache policy debootstrap |
  awk '$2 ~ /^[a-z]+:\/\// && $3 ~ /^bookworm\// {print $2; exit}')}
if [ -z "$mirror" ]; then
  log "cannot make the root here: no Debian archive for bookworm/main in this machine's apt sources"
  exit 77
fi
# The probe beside the root, not in /tmp: a run cut short leaves it in
# build/, which the next run writes over.
mkdir -p "$(dirname "$dir")"
probe=$dir.archive-probe
if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/Release" \
    "$probe" >"$probe.log" 2>&1; then
  log "cannot make the root here: the Debian archive $mirror cannot be reached" \
      "($(grep -m1 '^E: ' "$probe.log" || echo no answer))"
  rm -f "$probe" "$probe.log"
  exit 77
fi
rm -f "$probe" "$probe.log"

start=$(date +%s)
log "debootstrap $suite into $dir ($mirror)"
rm -f "$dir.ok"
rm -rf "${dir:?}" "$dir.tmp"
mkdir -p "$dir.tmp"
# The archive's signature is checked against Debian's keyring, never skipped.
if ! debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    --include="$packages" "$suite" "$dir.tmp" "$mirror" >"$dir.debootstrap.log" 2>&1; then
  log "debootstrap failed; the end of $dir.debootstrap.log:"
  tail -20 "$dir.debootstrap.log" >&2
  exit 1
fi
rm -f "$dir.tmp/var/cache/apt/archives/"*.deb
mv "$dir.tmp" "$dir"
echo "$version" >"$dir.ok"
log "the $suite root is ready in $(($(date +%s) - start)) s"
