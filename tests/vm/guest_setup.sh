# shellcheck shell=bash
# The settings that every guest disk's tree gets, whatever its
# architecture: its name, its root file system by label, root logged in on
# the user's line (an xterm's terminal) and on the observer's (a plain
# line, quiet from the login on), and nothing that starts on its own beside
# the roads. Sourced by
# disk.sh and disk_arm64.sh, whose recipes' checksums include this file.
#
# guest_settings TREE HOSTNAME USER_TTY OBSERVER_TTY
guest_settings() {
  local tree=$1 name=$2 user_tty=$3 observer_tty=$4 line tty termtype unit
  echo "$name" >"$tree/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$name" >"$tree/etc/hosts"
  printf 'LABEL=cvnroot / ext4 errors=remount-ro 0 1\n' >"$tree/etc/fstab"
  for line in "$user_tty:xterm" "$observer_tty:dumb"; do
    tty=${line%%:*} termtype=${line#*:}
    mkdir -p "$tree/etc/systemd/system/serial-getty@$tty.service.d"
    cat >"$tree/etc/systemd/system/serial-getty@$tty.service.d/autologin.conf" <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200 %I $termtype
UNIT
  done
  # Every login on the observer's line starts as quiet as the test's sync
  # makes it (tests/vm/machine.cpp): no echo, no line editing, no prompt. A
  # login that the test did not sync (the line's getty started again) then
  # still runs the test's commands as typed, instead of echoing them back
  # into their output and taking a tab in them for completion.
  cat >"$tree/etc/profile.d/cvn-observer.sh" <<PROFILE
if [ -n "\${BASH-}" ] && [ "\$(tty 2>/dev/null)" = /dev/$observer_tty ]; then
  stty -echo 2>/dev/null
  set +o emacs +o vi 2>/dev/null
  PS1='' PS2=''
  export SYSTEMD_PAGER=cat PAGER=cat SYSTEMD_COLORS=0
fi
PROFILE
  mkdir -p "$tree/etc/systemd/system/getty.target.wants"
  ln -sf /lib/systemd/system/serial-getty@.service \
    "$tree/etc/systemd/system/getty.target.wants/serial-getty@$observer_tty.service"
  for unit in apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
              dpkg-db-backup.timer systemd-timesyncd.service; do
    ln -sf /dev/null "$tree/etc/systemd/system/$unit"
  done
  rm -f "$tree/var/cache/apt/archives/"*.deb
}
