#!/usr/bin/env bash
# The virtual machines' cached base disks of one Debian release (bookworm,
# Debian 12, or trixie, Debian 13), made once under DIR/RELEASE and kept
# between runs (each road boots a throw-away overlay of them). Each release
# has its own tree, disks, discs and stamps: the same recipe, with that
# release's packages from the archive throughout (its kernel, its signed
# shim and GRUB, its cloud kernel on the kernel disc, its gcc and make on
# the repository disc). Below, DIR stands for DIR/RELEASE:
#
#   DIR/plain.qcow2        Debian (debootstrap minbase) with a Debian
#                          kernel, its headers, systemd, udev, kmod, gcc,
#                          make, mokutil and openssl; root logged in on both
#                          serial lines (ttyS0: the user's terminal, ttyS1:
#                          the test's observer). Booted directly with
#                          DIR/plain.vmlinuz and DIR/plain.initrd.
#   DIR/sb.qcow2           the same system and dkms, on a GPT disk whose EFI
#                          partition holds Debian's signed shim, MOK manager
#                          and GRUB, which boots the kernel that /vmlinuz
#                          names (the one installed last), for the Secure
#                          Boot firmware (or the firmware without it).
#   DIR/efi.qcow2          the plain system on such a GPT disk.
#   DIR/kernel.iso         a disc with a package repository holding another
#                          Debian kernel flavour (cloud) and its headers, and
#                          what the guest's apt installs with them.
#   DIR/bare.qcow2         the plain system without gcc and make, and
#   DIR/repo.iso           a disc with a package repository holding them.
#
# Where the Debian archive cannot be reached it exits with status 77 and the
# line "vm-disk: cannot make the disks here: …".
#
# The stamp DIR/disks.ok holds the checksum of this script, of
# guest_setup.sh and of the release's name, the recipe of the disks: a
# missing or different stamp (an
# interrupted build, a changed recipe) builds them again. The debootstrapped
# tree they are made from is kept too (DIR/tree), with a stamp of its own
# (DIR/tree.ok): the checksum of what makes it (make_tree below, its package
# list included, guest_setup.sh and the release), so that a change to those
# makes it again and a change to the rest of the recipe does not fetch it
# again. The archive is the one this machine's apt reaches for bookworm (it
# serves the other releases too), with the host's settings for reaching it
# (as tests/system/roots.sh); the packages of the discs and the EFI
# partition are fetched through an apt of the release's own (release_apt).
# debootstrap and the chrooted apt run in a private mount namespace.
#
# usage: disk.sh DIR [RELEASE]   (RELEASE: trixie, the default, or bookworm)
set -euo pipefail

release=${2:-trixie}
case $release in
  bookworm|trixie) ;;
  *) echo "usage: disk.sh DIR [bookworm|trixie]" >&2; exit 64 ;;
esac
dir=$(realpath -m "${1:?usage: disk.sh DIR [RELEASE]}")/$release
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=guest_setup.sh
. "$here/guest_setup.sh"
recipe=$({ cat "$here/disk.sh" "$here/guest_setup.sh"; echo "$release"; } | sha256sum | cut -d' ' -f1)
log() { printf 'vm-disk: %s\n' "$*" >&2; }

mkdir -p "$dir"
if [ -f "$dir/disks.ok" ] && [ "$(cat "$dir/disks.ok")" = "$recipe" ]; then
  log "$release base disks cached in $dir"
  exit 0
fi
rm -f "$dir/disks.ok"

mirror=${CVN_DEBIAN_MIRROR:-$(apt-cache policy debootstrap |
  awk '$2 ~ /^[a-z]+:\/\// && $3 ~ /^bookworm\// {print $2; exit}')}
# Where the archive cannot be reached, the disks cannot be made: status 77,
# which ./dev counts as every road skipped, with this line's reason.
if [ -z "$mirror" ]; then
  log "cannot make the disks here: no Debian archive for bookworm/main in this machine's apt sources"
  exit 77
fi
if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$release/Release" \
    "$dir/release.probe" >"$dir/release.probe.log" 2>&1; then
  log "cannot make the disks here: the Debian archive $mirror cannot be reached for $release" \
      "($(grep -m1 '^E: ' "$dir/release.probe.log" || echo no answer))"
  exit 77
fi
rm -f "$dir/release.probe" "$dir/release.probe.log"

start=$(date +%s)
work=$dir/work
# Left by an interrupted build: its namespace is gone, so nothing is mounted.
rm -rf "$work"
mkdir -p "$work"
# The debootstrapped system is kept apart (DIR/tree, stamp DIR/tree.ok; see
# the header and tree_recipe below).
tree=$dir/tree

# chrooted SCRIPT in ROOT: apt and dpkg with proc and a read-only sys, in a
# namespace of their own, services kept from starting.
chrooted() {
  local root=$1 script=$2
  # shellcheck disable=SC2016 # the inner script's own variables
  unshare --mount --pid --fork --propagation private bash -euo pipefail -c '
    mount -t proc proc "$1/proc"
    mount -t sysfs -o ro sysfs "$1/sys"
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive LC_ALL=C /bin/sh -ec "$2" </dev/null
  ' chrooted "$root" "$script"
}

make_tree() {
  rm -rf "$tree" "$dir/tree.ok"
  log "debootstrap $release with a kernel into $tree ($mirror)"
  packages=linux-image-amd64,linux-headers-amd64,systemd-sysv,udev,kmod,gcc,make,mokutil,openssl
  unshare --mount --propagation private \
    debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    --include="$packages" "$release" "$tree" "$mirror" >"$dir/debootstrap.log" 2>&1 || {
    log "debootstrap failed; the end of $dir/debootstrap.log:"; tail -20 "$dir/debootstrap.log" >&2; exit 1; }
  printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
  chmod 755 "$tree/usr/sbin/policy-rc.d"
  apt-config dump |
    grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Check-Date|Retries|http::Timeout) ' \
    >"$tree/etc/apt/apt.conf.d/90host-archive" || true

  # The guest's own settings: ttyS0 the user's line, ttyS1 the observer's.
  guest_settings "$tree" cvnguest ttyS0 ttyS1
  echo "$tree_recipe" >"$dir/tree.ok"
}
# The tree's recipe: make_tree as bash reads it (its packages and settings),
# the guest's settings that it applies, and the release.
tree_recipe=$({ declare -f make_tree; cat "$here/guest_setup.sh"; echo "$release"; } |
  sha256sum | cut -d' ' -f1)
if ! [ -f "$dir/tree.ok" ] || [ "$(cat "$dir/tree.ok")" != "$tree_recipe" ]; then make_tree; fi

# Drivers for a host's hardware that an emulated CPU seems to offer, loaded
# by udev after the login and printing on the user's console: not wanted in
# a guest.
printf 'blacklist %s\n' kvm kvm_amd kvm_intel powernow_k8 >"$tree/etc/modprobe.d/cvn-guest.conf"

# Kernels installed later in the guest are booted by GRUB (the EFI disks
# below) through the links /vmlinuz and /initrd.img, which the Debian
# kernel's packages point at the kernel installed last.
printf 'do_symlinks = yes\n' >"$tree/etc/kernel-img.conf"

# The plain disk: one ext4 file system, booted with its own kernel.
log "the plain disk"
# newest PATTERN: the newest kernel's file of the tree's /boot.
newest() { find "$tree/boot" -maxdepth 1 -name "$1" | sort -V | tail -n 1; }
cp "$(newest 'vmlinuz-*')" "$work/plain.vmlinuz"
cp "$(newest 'initrd.img-*')" "$work/plain.initrd"
truncate -s 6G "$work/root.raw"
mkfs.ext4 -q -L cvnroot -d "$tree" "$work/root.raw"
qemu-img convert -O qcow2 "$work/root.raw" "$work/plain.qcow2"
rm -f "$work/root.raw"

# release_apt ARGS: the host's apt-get on the release's own archive, as the
# guest's sources name it ("deb MIRROR RELEASE main"), with package lists
# of its own under the work directory: the EFI partition and the discs hold
# the release's packages, not the host's.
release_apt() {
  local a=$work/apt
  if ! [ -f "$a/sources.list" ]; then
    mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
    printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
      "$mirror" "$release" >"$a/sources.list"
  fi
  apt-get -q -o Dir::Etc::SourceList="$a/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" -o APT::Architecture=amd64 \
    -o APT::Architectures=amd64 "$@"
}
release_apt update >"$dir/apt-update.log" 2>&1 || {
  log "the $release package lists cannot be had; the end of $dir/apt-update.log:"
  tail -20 "$dir/apt-update.log" >&2; exit 1; }

# The EFI partition of the EFI disks: Debian's signed shim (as the firmware's
# default loader), MOK manager and GRUB, whose configuration boots the root
# file system's /vmlinuz.
mkdir -p "$work/debs" "$work/efi"
(cd "$work/debs" && release_apt download shim-signed shim-helpers-amd64-signed grub-efi-amd64-signed \
   >"$dir/efi-download.log" 2>&1)
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/efi"; done
cat >"$work/grub.cfg" <<'GRUB'
set timeout=0
set default=0
search --no-floppy --label --set=root cvnroot
menuentry "Debian GNU/Linux" {
  linux /vmlinuz root=LABEL=cvnroot ro console=ttyS0,115200
  initrd /initrd.img
}
GRUB
esp_mib=128 root_mib=6144
esp=$work/esp.img
rm -f "$esp"
mkfs.vfat -C -n CVNESP "$esp" $((esp_mib * 1024)) >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$esp" ::/EFI ::/EFI/BOOT ::/EFI/debian ::/boot ::/boot/grub
mcopy -i "$esp" "$work/efi/usr/lib/shim/shimx64.efi.signed" ::/EFI/BOOT/BOOTX64.EFI
mcopy -i "$esp" "$work/efi/usr/lib/shim/mmx64.efi.signed" ::/EFI/BOOT/mmx64.efi
mcopy -i "$esp" "$work/efi/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed" ::/EFI/BOOT/grubx64.efi
# The signed GRUB reads its configuration from one of these, by its build.
for cfg in ::/EFI/BOOT/grub.cfg ::/EFI/debian/grub.cfg ::/boot/grub/grub.cfg; do
  mcopy -i "$esp" "$work/grub.cfg" "$cfg"
done

# efi_disk TREE NAME: DIR/NAME.qcow2, a GPT disk with the EFI partition from
# 1 MiB and TREE's ext4 root file system after it.
efi_disk() {
  local root=$1 name=$2 disk=$work/$2.raw
  truncate -s 6G "$work/root.raw"
  mkfs.ext4 -q -L cvnroot -d "$root" "$work/root.raw"
  rm -f "$disk"
  truncate -s $((1 + esp_mib + root_mib + 1))M "$disk"
  sfdisk -q "$disk" <<PARTS
label: gpt
start=1MiB, size=${esp_mib}MiB, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=esp
start=$((1 + esp_mib))MiB, size=${root_mib}MiB, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=root
PARTS
  dd if="$esp" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
  dd if="$work/root.raw" of="$disk" bs=1M seek=$((1 + esp_mib)) conv=notrunc,sparse status=none
  qemu-img convert -O qcow2 "$disk" "$work/$name.qcow2"
  rm -f "$disk" "$work/root.raw"
}

# repo_disc NAME LABEL PACKAGE...: DIR/NAME.iso, the disc of a local package
# repository holding those packages (apt-get download from the archive,
# indexed with dpkg-scanpackages), as an offline mirror is used.
repo_disc() {
  local name=$1 label=$2
  shift 2
  rm -rf "${work:?}/$name"
  mkdir -p "$work/$name/pool"
  (cd "$work/$name/pool" && release_apt download "$@" >"$dir/$name-download.log" 2>&1) || {
    log "apt-get download $* failed: $dir/$name-download.log"; exit 1; }
  (cd "$work/$name" && dpkg-scanpackages pool /dev/null 2>/dev/null | gzip -9 >Packages.gz)
  xorriso -as mkisofs -quiet -V "$label" -J -r -o "$work/$name.iso" "$work/$name" 2>/dev/null
  rm -rf "${work:?}/$name"
}

# The Secure Boot disk: the same system with dkms.
log "the Secure Boot disk"
sbtree=$work/sbtree
cp -a "$tree" "$sbtree"
chrooted "$sbtree" 'apt-get -q update; apt-get -q -y --no-install-recommends install dkms
                  rm -f /var/cache/apt/archives/*.deb' >"$dir/sb-apt.log" 2>&1 || {
  log "dkms's install failed; the end of $dir/sb-apt.log:"; tail -20 "$dir/sb-apt.log" >&2; exit 1; }
# The packages a kernel update of another flavour (Debian's cloud kernel and
# its headers) installs on this system, as the guest's apt would choose them.
chrooted "$sbtree" 'apt-get -s -q --no-install-recommends install linux-image-cloud-amd64 \
                      linux-headers-cloud-amd64' >"$dir/kernel-plan.log" 2>&1 || {
  log "no plan for the kernel update; the end of $dir/kernel-plan.log:"
  tail -20 "$dir/kernel-plan.log" >&2; exit 1; }
mapfile -t kernel_packages < <(sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p' "$dir/kernel-plan.log")
[ ${#kernel_packages[@]} -gt 0 ] || { log "the kernel update installs nothing: $dir/kernel-plan.log"; exit 1; }
efi_disk "$sbtree" sb
rm -rf "$sbtree"

# The EFI disk: the plain system, booted by the firmware and GRUB, and the
# disc of the kernel update.
log "the EFI disk and the kernel update's disc (${kernel_packages[*]})"
efi_disk "$tree" efi
repo_disc kernel CVNKERNEL "${kernel_packages[@]}"

# The bare disk: the plain system without gcc and make, and beside it the
# disc of a local package repository that holds them.
log "the bare disk and the repository disc"
baretree=$work/baretree
cp -a "$tree" "$baretree"
chrooted "$baretree" 'dpkg -r gcc make' >"$dir/bare-dpkg.log" 2>&1 || {
  log "removing gcc and make failed; the end of $dir/bare-dpkg.log:"; tail -20 "$dir/bare-dpkg.log" >&2; exit 1; }
truncate -s 6G "$work/root.raw"
mkfs.ext4 -q -L cvnroot -d "$baretree" "$work/root.raw"
qemu-img convert -O qcow2 "$work/root.raw" "$work/bare.qcow2"
rm -rf "$baretree" "$work/root.raw"
repo_disc repo CVNREPO gcc make

mv "$work/plain.qcow2" "$work/plain.vmlinuz" "$work/plain.initrd" "$work/sb.qcow2" \
   "$work/efi.qcow2" "$work/bare.qcow2" "$work/repo.iso" "$work/kernel.iso" "$dir/"
rm -rf "$work"
echo "$recipe" >"$dir/disks.ok"
log "$release base disks ready in $(($(date +%s) - start)) s"
