#!/usr/bin/env bash
# The fleet road's package discs, for prepare.sh: for each Debian release
# named with the debootstrapped tree its base disks were made from
# (disk.sh's DIR/tree), OUT/fleet-RELEASE.iso, the disc of a local package
# repository (indexed with dpkg-scanpackages, as disk.sh's repo_disc makes
# repo.iso) that holds openssh-server and python3 and what the guest's apt
# installs with them. apt plans that for the tree itself: the release's own
# archive is read into a private apt state of this script's, and the tree's
# dpkg status is read, never written. A disc whose stamp (the checksum of
# this script and of the tree's status) is current is kept.
# Prints the discs' settings for the tests as shell assignments
# (CVN_VM_FLEET_ISO_RELEASE).
#
# usage: fleet_discs.sh OUT RELEASE=TREE...
set -euo pipefail
out=$(realpath -m "${1:?usage: fleet_discs.sh OUT RELEASE=TREE...}")
shift
here=$(cd "$(dirname "$0")" && pwd)
log() { printf 'vm-fleet: %s\n' "$*" >&2; }
mirror=${CVN_DEBIAN_MIRROR:-$(apt-cache policy debootstrap |
  awk '$2 ~ /^[a-z]+:\/\// && $3 ~ /^bookworm\// {print $2; exit}')}
mirror=${mirror:-http://deb.debian.org/debian}
mkdir -p "$out"

for arg in "$@"; do
  release=${arg%%=*} tree=${arg#*=}
  status=$tree/var/lib/dpkg/status
  [ -r "$status" ] || { log "no tree for $release ($tree): no disc"; continue; }
  iso=$out/fleet-$release.iso
  stamp=$(cat "$here/fleet_discs.sh" "$status" | sha256sum | cut -d' ' -f1)
  if [ -f "$iso" ] && [ "$(cat "$iso.ok" 2>/dev/null)" = "$stamp" ]; then
    log "the $release disc cached: $iso"
  else
    rm -f "$iso" "$iso.ok"
    work=$out/fleet-$release.work
    rm -rf "$work"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/state" "$work/repo/pool"
    echo "deb $mirror $release main" >"$work/sources.list"
    opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
          -o "Dir::State=$work/state" -o "Dir::State::Lists=$work/lists"
          -o "Dir::State::status=$status" -o "Dir::Cache=$work/cache"
          -o "Dir::Etc::Preferences=$work/none" -o "Dir::Etc::PreferencesParts=$work/none")
    apt-get "${opts[@]}" -q update >"$work.log" 2>&1 || {
      log "the $release archive's lists could not be read: $work.log"; exit 1; }
    apt-get "${opts[@]}" -s -q --no-install-recommends install openssh-server python3 \
      >>"$work.log" 2>&1 || { log "no plan for $release: $work.log"; exit 1; }
    mapfile -t packages < <(sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p' "$work.log")
    [ ${#packages[@]} -gt 0 ] || { log "the plan for $release installs nothing: $work.log"; exit 1; }
    (cd "$work/repo/pool" && apt-get "${opts[@]}" -q download "${packages[@]}") >>"$work.log" 2>&1 || {
      log "apt-get download for $release failed: $work.log"; exit 1; }
    (cd "$work/repo" && dpkg-scanpackages pool /dev/null 2>/dev/null | gzip -9 >Packages.gz)
    xorriso -as mkisofs -quiet -V "CVNFLEET" -J -r -o "$iso" "$work/repo" 2>/dev/null
    rm -rf "$work"
    echo "$stamp" >"$iso.ok"
    log "the $release disc: ${#packages[@]} packages in $iso"
  fi
  printf 'CVN_VM_FLEET_ISO_%s=%q\n' "$release" "$iso"
done
