#!/usr/bin/env bash
# The first-boot road's discs, beside the tools disc (prepare.sh calls it):
#
#   OUT/cloud-init.iso   a local package repository (as disk.sh's repo_disc
#                        makes one) holding cloud-init and what the guest's
#                        apt installs with it, asked of apt against the base
#                        disks' package database (DIR/tree, apt-get -s); the
#                        user-data examples of contrib/cloud-init ride along
#                        under examples/, for cloud-init's schema check in
#                        the guest
#   OUT/seed.iso         the NoCloud seed (volume id cidata): meta-data and
#                        user-data of contrib/cloud-init/tools-disc
#
# The Debian archive is the host's (its apt lists), as disk.sh's. The discs
# are kept while their recipe holds (OUT/firstboot.ok: the checksum of the
# plan, this script and the examples), so a run downloads nothing anew.
# Prints the settings for the road as shell assignments.
#
# usage: firstboot.sh DIR OUT
set -euo pipefail
dir=$(realpath -m "${1:?usage: firstboot.sh DIR OUT}")
out=$(realpath -m "${2:?usage: firstboot.sh DIR OUT}")
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../contrib/cloud-init
log() { printf 'vm-firstboot: %s\n' "$*" >&2; }

work=$out/firstboot
rm -rf "$work"
mkdir -p "$work/repo/pool" "$work/repo/examples" "$work/seed"

# What the guest's apt would install with cloud-init (no recommends), as
# disk.sh plans the kernel update: its package database is the tree's.
status=$dir/tree/var/lib/dpkg/status
[ -r "$status" ] || { log "no package database of the base disks' tree ($status)"; exit 1; }
apt-get -s -q --no-install-recommends -o Dir::State::status="$status" install cloud-init \
  >"$work/plan.log" 2>&1 || { log "no plan for cloud-init: $work/plan.log"; exit 1; }
mapfile -t packages < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/plan.log")
[ ${#packages[@]} -gt 0 ] || { log "cloud-init installs nothing: $work/plan.log"; exit 1; }
recipe=$({ grep '^Inst ' "$work/plan.log"; cat "$0"; find "$examples/tools-disc" "$examples/apt-repository" -type f | LC_ALL=C sort |
           xargs cat; } | sha256sum | cut -d' ' -f1)
settings() {
  printf 'CVN_VM_CLOUD_INIT_ISO=%q\nCVN_VM_SEED_ISO=%q\n' "$out/cloud-init.iso" "$out/seed.iso"
}
if [ -f "$out/firstboot.ok" ] && [ "$(cat "$out/firstboot.ok")" = "$recipe" ] &&
   [ -f "$out/cloud-init.iso" ] && [ -f "$out/seed.iso" ]; then
  log "cloud-init.iso and seed.iso kept in $out"
  rm -rf "$work"
  settings
  exit 0
fi
rm -f "$out/firstboot.ok"
(cd "$work/repo/pool" && apt-get download -q "${packages[@]}" >"$work/download.log" 2>&1) || {
  log "apt-get download of cloud-init's packages failed: $work/download.log"; exit 1; }
(cd "$work/repo" && dpkg-scanpackages pool /dev/null 2>/dev/null | gzip -9 >Packages.gz)
cp -r "$examples/tools-disc" "$examples/apt-repository" "$work/repo/examples/"
xorriso -as mkisofs -quiet -V CVNCLOUDINIT -J -r -o "$out/cloud-init.iso" "$work/repo" 2>/dev/null

cp "$examples/tools-disc/meta-data" "$examples/tools-disc/user-data" "$work/seed/"
xorriso -as mkisofs -quiet -V cidata -J -r -o "$out/seed.iso" "$work/seed" 2>/dev/null
log "cloud-init ($(sed -n 's/^Inst cloud-init (\([^ ]*\) .*/\1/p' "$work/plan.log")) and" \
    "${#packages[@]} packages in all on cloud-init.iso; the seed disc seed.iso"
rm -rf "$work"
echo "$recipe" >"$out/firstboot.ok"
settings
