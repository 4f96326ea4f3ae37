#!/usr/bin/env bash
# The arm64 guest's cached base disk, made once under DIR and kept between
# runs (each road boots a throw-away overlay of it):
#
#   DIR/arm64.qcow2    Debian 12 for arm64 (debootstrap --arch arm64,
#                      minbase) with Debian's arm64 kernel, its headers,
#                      systemd, udev, kmod, gcc, make and whiptail; root
#                      logged in on the PL011 serial line (ttyAMA0: the
#                      user's terminal) and on the virtio console (hvc0: the
#                      test's observer).
#   DIR/arm64.vmlinuz, DIR/arm64.initrd
#                      its kernel and initrd, which QEMU hands to the UEFI
#                      firmware (qemu-efi-aarch64) of the "virt" machine.
#
# debootstrap's second stage runs arm64 programs. They run here under
# qemu-user (the static build, taken out of Debian's qemu-user-static
# package with apt-get download and dpkg-deb -x, not installed: its install
# would register it with the host's binfmt_misc). The registration is made
# in a binfmt_misc of a private user namespace (Linux 6.7 and later), seen
# only by the second stage's processes: the host's binfmt_misc is never
# touched. This is minutes on the host where the same stage inside the
# emulated guest would take many more, and it leaves the guest's initrd
# made, so that the very first boot is already the guest's own.
#
# The stamp DIR/arm64.ok holds the checksum of this script and of
# guest_setup.sh, the disk's recipe: a missing or different stamp builds
# it again.
#
# usage: disk_arm64.sh DIR
set -euo pipefail

dir=$(realpath -m "${1:?usage: disk_arm64.sh DIR}")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=guest_setup.sh
. "$here/guest_setup.sh"
recipe=$(cat "$here/disk_arm64.sh" "$here/guest_setup.sh" | sha256sum | cut -d' ' -f1)
log() { printf 'vm-disk-arm64: %s\n' "$*" >&2; }

mkdir -p "$dir"
if [ -f "$dir/arm64.ok" ] && [ "$(cat "$dir/arm64.ok")" = "$recipe" ]; then
  log "arm64 base disk cached in $dir"
  exit 0
fi
rm -f "$dir/arm64.ok"

mirror=${CVN_DEBIAN_MIRROR:-$(apt-cache policy debootstrap |
  awk '$2 ~ /^[a-z]+:\/\// && $3 ~ /^bookworm\// {print $2; exit}')}
[ -n "$mirror" ] || { log "no Debian archive for bookworm/main in this machine's apt sources"; exit 1; }

start=$(date +%s)
work=$dir/arm64-work
rm -rf "$work"
mkdir -p "$work"
tree=$work/tree

# qemu-user, unpacked beside the disk.
log "qemu-user-static, unpacked (not installed)"
(cd "$work" && apt-get download -q qemu-user-static >"$dir/arm64-qemu-user.log" 2>&1) || {
  log "apt-get download qemu-user-static failed:"; tail -5 "$dir/arm64-qemu-user.log" >&2; exit 1; }
dpkg-deb -x "$work"/qemu-user-static_*.deb "$work/qemu-user"
qemu_user=$work/qemu-user/usr/bin/qemu-aarch64-static
[ -x "$qemu_user" ] || { log "no qemu-aarch64-static in the package"; exit 1; }

log "debootstrap --foreign --arch arm64 bookworm into $tree ($mirror)"
packages=linux-image-arm64,linux-headers-arm64,systemd-sysv,udev,kmod,gcc,make,whiptail
unshare --mount --propagation private \
  debootstrap --arch=arm64 --foreign --variant=minbase \
  --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
  --include="$packages" bookworm "$tree" "$mirror" >"$dir/arm64-debootstrap.log" 2>&1 || {
  log "debootstrap failed; the end of $dir/arm64-debootstrap.log:"
  tail -20 "$dir/arm64-debootstrap.log" >&2; exit 1; }

# in_arm64 SCRIPT: runs SCRIPT (bash) as root of a new user namespace that
# maps the host's ids 0-65535 onto themselves (the guest's files keep their
# owners), with its own mount and pid namespaces, /proc, and a binfmt_misc
# of its own in which qemu-user runs aarch64 programs. The "F" flag opens
# the emulator now, so that it runs inside the chroot too.
in_arm64() {
  local script=$1 fifo=$work/userns-go pid status=0
  rm -f "$fifo"
  mkfifo "$fifo"
  # shellcheck disable=SC2016 # the inner script's own variables
  unshare --user --mount --pid --fork --propagation private bash -euo pipefail -c '
    read -r _ <"$1"
    mount -t proc proc /proc
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    magic="\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
    mask="\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
    printf "%s" ":cvnaarch64:M::$magic:$mask:$2:F" >/proc/sys/fs/binfmt_misc/register
    export TREE=$3
    eval "$4"
  ' in_arm64 "$fifo" "$qemu_user" "$tree" "$script" &
  pid=$!
  # The maps are written from here, by the host's root: the namespace's
  # own root could map only itself.
  sleep 0.2
  echo "0 0 65536" >"/proc/$pid/uid_map"
  echo "0 0 65536" >"/proc/$pid/gid_map"
  echo go >"$fifo"
  wait "$pid" || status=$?
  rm -f "$fifo"
  return "$status"
}

log "debootstrap's second stage, under qemu-user"
# (container=lxc: debootstrap's own name for a place where mknod is not
# allowed; it then skips its test of the target's mount with a device node,
# which the first stage, run by the host's root, has made already.)
# shellcheck disable=SC2016
in_arm64 'chroot "$TREE" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C container=lxc \
           /debootstrap/debootstrap --second-stage' \
  >"$dir/arm64-second-stage.log" 2>&1 || {
  log "the second stage failed; the end of $dir/arm64-second-stage.log:"
  tail -20 "$dir/arm64-second-stage.log" >&2
  tail -20 "$tree/debootstrap/debootstrap.log" >&2 2>/dev/null || true
  exit 1; }
[ -n "$(ls "$tree"/boot/initrd.img-* 2>/dev/null)" ] || {
  log "the second stage left no initrd in $tree/boot"; exit 1; }

# The guest's own settings: ttyAMA0 the user's line, hvc0 the observer's.
guest_settings "$tree" cvnguest64 ttyAMA0 hvc0

log "the arm64 disk"
newest() { printf '%s\n' "$@" | sort -V | tail -n 1; }
cp "$(newest "$tree"/boot/vmlinuz-*)" "$work/arm64.vmlinuz"
cp "$(newest "$tree"/boot/initrd.img-*)" "$work/arm64.initrd"
truncate -s 6G "$work/root.raw"
mkfs.ext4 -q -L cvnroot -d "$tree" "$work/root.raw"
qemu-img convert -O qcow2 "$work/root.raw" "$work/arm64.qcow2"
mv "$work/arm64.qcow2" "$work/arm64.vmlinuz" "$work/arm64.initrd" "$dir/"
rm -rf "$work"
echo "$recipe" >"$dir/arm64.ok"
log "arm64 base disk ready in $(($(date +%s) - start)) s"
