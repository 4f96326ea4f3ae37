#!/usr/bin/env bash
# Runs a command of the packager's build chrooted in a Debian root, as the
# system tests do: in a private mount and pid namespace of its own, on an
# overlay of the root with a scratch upper directory (the kept root is never
# written), the source tree bound read-only at /src and OUT at /out.
#
# What a production program started there could reach of the machine:
# nothing. CAP_SYS_BOOT and CAP_SYS_MODULE are dropped from the bounding set
# before anything runs; /proc is the pid namespace's, with /proc/sys bound
# read-only and a stand-in over /proc/sys/kernel/printk; /sys is read-only;
# /sbin/reboot (and /usr/sbin/reboot) is a stand-in that records its call.
# The mounts vanish with the namespace.
#
# usage: chroot.sh ROOT SRC OUT COMMAND...   (COMMAND runs in the root,
#        with /src and /out for SRC and OUT)
set -euo pipefail

root=$(realpath "${1:?usage: chroot.sh ROOT SRC OUT COMMAND...}")
src=$(realpath "${2:?}")
out=$(realpath -m "${3:?}")
shift 3
[ $# -gt 0 ] || { echo "usage: chroot.sh ROOT SRC OUT COMMAND..." >&2; exit 64; }
mkdir -p "$out"
scratch=$out.chroot
rm -rf "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/mnt"
printf '4\t4\t1\t7\n' >"$scratch/printk"
trap 'rm -rf "$scratch"' EXIT

# shellcheck disable=SC2016 # the inner script's own variables
setpriv --bounding-set -sys_boot,-sys_module \
  unshare --mount --pid --fork --propagation private bash -euo pipefail -c '
    root=$1 src=$2 out=$3 scratch=$4 mnt=$4/mnt
    shift 4
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$mnt"
    mount -t proc proc "$mnt/proc"
    mount --bind "$mnt/proc/sys" "$mnt/proc/sys"
    mount -o remount,bind,ro "$mnt/proc/sys"
    mount --bind "$scratch/printk" "$mnt/proc/sys/kernel/printk"
    mount -t sysfs -o ro sysfs "$mnt/sys"
    mount --rbind /dev "$mnt/dev"
    mount -t tmpfs tmpfs "$mnt/tmp"
    mkdir -p "$mnt/src" "$mnt/out"
    mount --bind "$src" "$mnt/src"
    mount -o remount,bind,ro "$mnt/src"
    mount --bind "$out" "$mnt/out"
    for r in "$mnt/sbin/reboot" "$mnt/usr/sbin/reboot"; do
      [ -d "${r%/*}" ] && [ ! -L "${r%/*}" ] || continue
      rm -f "$r"
      printf "#!/bin/sh\necho \"reboot \$*\" >>/out/reboot-calls\n" >"$r"
      chmod 755 "$r"
    done
    exec chroot "$mnt" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      CVN_TEST_JOBS="${CVN_TEST_JOBS:-6}" "$@" </dev/null
  ' chroot "$root" "$src" "$out" "$scratch" "$@"
