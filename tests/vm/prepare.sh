#!/usr/bin/env bash
# What the roads need beside the test program, for ./dev vm-test: the base
# disks of each RELEASE (disk.sh, cached; trixie alone by default), the tools package on an ISO 9660 disc as a
# guest-tools disc is delivered (and a newer version of it on a second disc,
# for the upgrade), and the engine: KVM when it really runs
# this guest's kernel (a boot is tried: a /dev/kvm that cannot run it is no
# use), QEMU's emulator otherwise. Prints the settings for the tests as
# shell assignments.
#
# usage: prepare.sh DIR TARBALL [RELEASE...]
set -euo pipefail
dir=$(realpath -m "${1:?usage: prepare.sh DIR TARBALL [RELEASE...]}")
tarball=$(realpath "${2:?usage: prepare.sh DIR TARBALL [RELEASE...]}")
shift 2
[ $# -gt 0 ] || set -- trixie
here=$(cd "$(dirname "$0")" && pwd)

for release in "$@"; do "$here/disk.sh" "$dir" "$release" >&2; done
# What runs killed before their own clean-up left (their QEMUs died with
# them), and the last run's report.
rm -rf "$dir/runs" "$dir/report"

disc=$dir/../tools-disc
rm -rf "$disc"
mkdir -p "$disc"
cp "$tarball" "$disc/"
iso=$(realpath -m "$dir/../tools.iso")
xorriso -as mkisofs -quiet -V CVNTOOLS -J -r -o "$iso" "$disc" >&2
rm -rf "$disc"

# The upgrade's disc: the same package as a newer version (VERSION and the
# top directory's name raised, a new default in its settings file, its boot
# unit changed, as a newer unit would be).
mkdir -p "$disc/unpacked"
tar -xzf "$tarball" -C "$disc/unpacked"
top=$(basename "$(find "$disc/unpacked" -mindepth 1 -maxdepth 1 -type d)")
old=$(cat "$disc/unpacked/$top/VERSION")
new=$old.1
echo "$new" >"$disc/unpacked/$top/VERSION"
printf '\n# a default new in %s\nretries=5\n' "$new" \
  >>"$disc/unpacked/$top/payload/etc/corvane-tools/tools.conf"
printf '# changed in %s\n' "$new" \
  >>"$disc/unpacked/$top/payload/usr/lib/systemd/system/corvane-tools-module.service"
newtop=${top/$old/$new}
mv "$disc/unpacked/$top" "$disc/unpacked/$newtop"
mkdir -p "$disc/iso"
tar -czf "$disc/iso/$newtop.tar.gz" -C "$disc/unpacked" "$newtop"
newer=$(realpath -m "$dir/../tools-newer.iso")
xorriso -as mkisofs -quiet -V CVNTOOLS_NEW -J -r -o "$newer" "$disc/iso" >&2
rm -rf "$disc"

# KVM: the guest's kernel must print its banner within 15 s (under KVM it
# does in well under a second; a KVM that cannot run it shows nothing).
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  out=$(mktemp "$dir/kvm-probe.XXXXXX")
  setpriv --pdeathsig KILL -- qemu-system-x86_64 -accel kvm -cpu host -m 512 -nic none \
    -display none -monitor none -nodefaults -serial "file:$out" -no-reboot \
    -kernel "$dir/$1/plain.vmlinuz" -append "console=ttyS0 panic=-1" &
  pid=$!
  for _ in $(seq 30); do
    grep -q 'Linux version' "$out" 2>/dev/null && { accel=kvm; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$out"
fi
if [ "$accel" = kvm ]; then
  echo "vm: KVM runs the guest here" >&2
else
  echo "vm: KVM does not run the guest here: QEMU's emulator (TCG, -accel tcg,thread=multi,tb-size=128)" >&2
fi
printf 'CVN_VM_DIR=%q\nCVN_VM_TOOLS_ISO=%q\nCVN_VM_NEWER_ISO=%q\nCVN_VM_ACCEL=%s\n' \
  "$dir" "$iso" "$newer" "$accel"
# The .deb's roads' discs: its signed apt repository, and the repository
# after a newer package came.
"$here/repo_discs.sh" "$dir" "$tarball"
# The first-boot road's discs: cloud-init's packages and the NoCloud seed.
# Without them that road alone is a skip, with this line's reason.
# Its guest is Debian 12, whose disks only --all makes.
if [ -d "$dir/bookworm/tree" ]; then
  "$here/firstboot.sh" "$dir/bookworm" "$dir/.." ||
    echo "vm: no first-boot discs (tests/vm/firstboot.sh failed): the first-boot road is skipped" >&2
fi
# The fleet road's package discs (sshd and python3) for the releases whose
# trees are made (its two Debian 12 guests need Debian 12's, which only
# --all makes), and the tarball that its playbook copies.
trees=()
for release in bookworm trixie; do
  [ -d "$dir/$release/tree" ] && trees+=("$release=$dir/$release/tree")
done
[ "${#trees[@]}" -eq 0 ] || "$here/fleet_discs.sh" "$dir/.." "${trees[@]}"
printf 'CVN_VM_TARBALL=%q\n' "$tarball"
