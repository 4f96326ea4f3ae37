#!/usr/bin/env bash
# The Debian roots of the system tests, kept between runs under DIR:
#
#   DIR/bookworm/base      debootstrap --variant=minbase of Debian 12 (and kmod,
#                          which every guest with a kernel has)
#   DIR/bookworm/apt       layer on base: package lists, and gcc and make
#                          downloaded into apt's cache (not installed), so that
#                          the installer's download installs them without
#                          fetching them again in every run
#   DIR/bookworm/headers   layer on apt: a Debian kernel's headers
#                          (linux-headers-amd64) installed with apt-get
#   DIR/bookworm/python    layer on headers: python3, which Ansible needs on a
#                          managed host
#   DIR/bookworm/dkms      layer on headers: dkms, gcc and make installed, and the headers of a second Debian kernel
#                          (linux-headers-cloud-amd64) in apt's cache, for the
#                          road that installs them
#   DIR/bullseye/base      debootstrap --variant=minbase of Debian 11
#   DIR/trixie/base, apt, headers, dkms
#                          the same layers as bookworm's (but python) on
#                          Debian 13
#   DIR/sid/base           debootstrap --variant=minbase of Debian's unstable
#                          release, where it can be made: an archive in the
#                          middle of a transition may not let it, which is no
#                          fault of the tests; then DIR/sid/base.skip holds
#                          why, for the test that would use it to skip with
#                          that reason, and the other roots are made all the
#                          same
#
# A layer is the upper directory of an overlay on the layers below it (the
# tests mount "python:headers:apt:base" and so on); its stamp DIR/<name>.ok
# holds its recipe's version. A layer whose stamp is missing or differs (an
# interrupted build, a changed recipe) is built again, and so is every layer
# above it. The layers are built inside a private mount and pid namespace;
# apt and dpkg run chrooted, with services kept from starting.
#
# The archive is the one this machine's apt reaches (the origin of its own
# bookworm/main), with the host's settings for reaching it.
#
# Where a layer must be made and the archive cannot be reached (no network),
# it exits with status 77 and the line "roots: cannot make the roots here: …"
# on standard error: the system tests cannot run on this machine, which is no
# fault of theirs.
#
# usage: roots.sh DIR
set -euo pipefail

dir=$(realpath -m "${1:?usage: roots.sh DIR}")
mkdir -p "$dir"

mirror=${CVN_DEBIAN_MIRROR:-$(apt-cache policy debootstrap |
  awk '$2 ~ /^[a-z]+:\/\// && $3 ~ /^bookworm\// {print $2; exit}')}

log() { printf 'roots: %s\n' "$*" >&2; }

# Asked once, before the first layer that must be made: the archive's
# release file through apt's own transport, with the host's settings.
archive_checked=0
need_archive() {
  [ $archive_checked = 0 ] || return 0
  if [ -z "$mirror" ]; then
    log "cannot make the roots here: no Debian archive for bookworm/main in this machine's apt sources"
    exit 77
  fi
  local probe
  # Beside the roots, not in /tmp: a run cut short leaves it in build/.
  probe=$dir/archive-probe
  if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" \
      "$probe" >"$probe.log" 2>&1; then
    log "cannot make the roots here: the Debian archive $mirror cannot be reached" \
        "($(grep -m1 '^E: ' "$probe.log" || echo no answer))"
    rm -f "$probe" "$probe.log"
    exit 77
  fi
  rm -f "$probe" "$probe.log"
  archive_checked=1
}

# stamp_ok NAME VERSION
stamp_ok() { [ -f "$dir/$1.ok" ] && [ "$(cat "$dir/$1.ok")" = "$2" ]; }

# The host's settings that apt needs to reach the archive the way the host
# does (a proxy, snapshots without a valid-until date), for the roots' apt.
host_apt_settings() {
  apt-config dump |
    grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Check-Date|Retries|http::Timeout) ' || true
}

# debootstrap_base NAME SUITE VERSION [EXTRA-PACKAGES]
debootstrap_base() {
  local name=$1 suite=$2 version=$3 include=${4:-}
  stamp_ok "$name" "$version" && return 0
  need_archive
  log "debootstrap $suite into $dir/$name ($mirror)"
  rm -f "$dir/$name.ok"
  rm -rf "${dir:?}/${name:?}" "$dir/$name.tmp"
  mkdir -p "$dir/$name.tmp"
  # The archive's signature is checked against Debian's keyring, never skipped.
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    ${include:+--include="$include"} "$suite" "$dir/$name.tmp" "$mirror" \
    >"$dir/$name.debootstrap.log" 2>&1 || {
    log "debootstrap failed; the end of $dir/$name.debootstrap.log:"
    tail -20 "$dir/$name.debootstrap.log" >&2
    exit 1
  }
  # Kept from starting services by any package's scripts, as in any chroot.
  printf '#!/bin/sh\nexit 101\n' >"$dir/$name.tmp/usr/sbin/policy-rc.d"
  chmod 755 "$dir/$name.tmp/usr/sbin/policy-rc.d"
  host_apt_settings >"$dir/$name.tmp/etc/apt/apt.conf.d/90host-archive"
  rm -f "$dir/$name.tmp/var/cache/apt/archives/"*.deb
  mv "$dir/$name.tmp" "$dir/$name"
  echo "$version" >"$dir/$name.ok"
}

# layer NAME VERSION LOWER SCRIPT: runs SCRIPT chrooted in an overlay of
# the layer NAME over LOWER (a colon-separated list, upper first).
layer() {
  local name=$1 version=$2 lower=$3 script=$4
  stamp_ok "$name" "$version" && return 0
  need_archive
  log "building the layer $name over $lower"
  rm -f "$dir/$name.ok"
  rm -rf "${dir:?}/${name:?}" "$dir/$name.work" "$dir/$name.mnt"
  mkdir -p "$dir/$name" "$dir/$name.work" "$dir/$name.mnt"
  local lowerdirs="" l
  IFS=: read -ra parts <<<"$lower"
  for l in "${parts[@]}"; do lowerdirs+="${lowerdirs:+:}$dir/$l"; done
  # shellcheck disable=SC2016 # the inner script's own variables
  if ! unshare --mount --pid --fork --propagation private bash -euo pipefail -c '
      mnt=$1 script=$2
      mount -t overlay overlay -o "lowerdir=$3,upperdir=$4,workdir=$5" "$mnt"
      mount -t proc proc "$mnt/proc"
      mount -t sysfs -o ro sysfs "$mnt/sys"
      chroot "$mnt" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LC_ALL=C /bin/sh -ec "$script" </dev/null
    ' layer "$dir/$name.mnt" "$script" "$lowerdirs" "$dir/$name" "$dir/$name.work" \
      >"$dir/$name.build.log" 2>&1; then
    log "the layer $name failed; the end of $dir/$name.build.log:"
    tail -20 "$dir/$name.build.log" >&2
    exit 1
  fi
  rm -rf "$dir/$name.work" "$dir/$name.mnt"
  echo "$version" >"$dir/$name.ok"
}

# Rebuilding a layer rebuilds every layer above it.
invalidate_above() {
  local name
  for name in "$@"; do rm -f "$dir/$name.ok"; done
}

start=$(date +%s)
stamp_ok bookworm/base 1 || invalidate_above bookworm/apt bookworm/headers bookworm/python bookworm/dkms
mkdir -p "$dir/bookworm" "$dir/bullseye"
debootstrap_base bookworm/base bookworm 1 kmod
stamp_ok bookworm/apt 1 || invalidate_above bookworm/headers bookworm/python bookworm/dkms
layer bookworm/apt 1 bookworm/base '
  apt-get -q update
  apt-get -q -y --download-only install gcc make
'
stamp_ok bookworm/headers 1 || invalidate_above bookworm/python bookworm/dkms
layer bookworm/headers 1 bookworm/apt:bookworm/base '
  apt-get -q -y --no-install-recommends install linux-headers-amd64
  ls -d /usr/src/linux-headers-*-amd64
'
layer bookworm/python 1 bookworm/headers:bookworm/apt:bookworm/base '
  apt-get -q -y --no-install-recommends install python3
'
# (gcc by name: the headers brought gcc-12 alone, which is dkms's c-compiler)
layer bookworm/dkms 2 bookworm/headers:bookworm/apt:bookworm/base '
  apt-get -q -y --no-install-recommends install dkms gcc
  apt-get -q -y --no-install-recommends --download-only install linux-headers-cloud-amd64
'
debootstrap_base bullseye/base bullseye 1

# Debian 13: the layers of the roads that its versions (GCC 14, dkms 3.2,
# a 6.12 kernel's headers) concern.
mkdir -p "$dir/trixie" "$dir/sid"
stamp_ok trixie/base 1 || invalidate_above trixie/apt trixie/headers trixie/dkms
debootstrap_base trixie/base trixie 1 kmod
stamp_ok trixie/apt 1 || invalidate_above trixie/headers trixie/dkms
layer trixie/apt 1 trixie/base '
  apt-get -q update
  apt-get -q -y --download-only install gcc make
'
stamp_ok trixie/headers 1 || invalidate_above trixie/dkms
layer trixie/headers 1 trixie/apt:trixie/base '
  apt-get -q -y --no-install-recommends install linux-headers-amd64
  ls -d /usr/src/linux-headers-*-amd64
'
layer trixie/dkms 1 trixie/headers:trixie/apt:trixie/base '
  apt-get -q -y --no-install-recommends install dkms gcc
  apt-get -q -y --no-install-recommends --download-only install linux-headers-cloud-amd64
'

# sid: made where it can be, in a subshell so that its failure is recorded
# rather than the end of the run.
if ! stamp_ok sid/base 1; then
  rm -f "$dir/sid/base.skip"
  status=0
  (debootstrap_base sid/base sid 1 kmod) 2>"$dir/sid/base.err" || status=$?
  cat "$dir/sid/base.err" >&2
  if [ $status -ne 0 ]; then
    rm -rf "$dir/sid/base.tmp"
    # debootstrap's own word, or the archive's (the probe's line).
    why=$(grep -m1 -E '^(E|W): ' "$dir/sid/base.debootstrap.log" 2>/dev/null ||
          sed -n 's/^roots: cannot make the roots here: //p' "$dir/sid/base.err" | head -n 1)
    printf 'debootstrap of sid from %s failed (%s; %s)\n' "$mirror" "${why:-no message}" \
      "$dir/sid/base.debootstrap.log" >"$dir/sid/base.skip"
    log "sid cannot be made here: $(cat "$dir/sid/base.skip")"
  fi
  rm -f "$dir/sid/base.err"
fi
log "roots ready in $(($(date +%s) - start)) s"
