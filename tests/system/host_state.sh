#!/usr/bin/env bash
# What the system tests must leave as they found it on the machine itself:
# the kernel's console level and /var/log.
#
#   host_state.sh save DIR       keeps the printk levels and a listing of
#                                /var/log (path, type, size) with a copy of
#                                every regular file's size
#   host_state.sh compare DIR    fails when the console level changed, when
#                                the installer's log appeared or changed on
#                                the host, or when a file of /var/log gained
#                                text that only the roads write (the
#                                installer's records, pm.sh's apt options)
#
# Other programs on a shared machine write /var/log while the tests run (an
# apt-get of someone else's, the journal): a change alone is reported, not
# failed; what fails is a trace of the roads.
set -euo pipefail

cmd=${1:?usage: host_state.sh save|compare DIR}
dir=${2:?usage: host_state.sh save|compare DIR}

listing() {
  find /var/log -xdev -printf '%p %y %s\n' 2>/dev/null | LC_ALL=C sort
}

case $cmd in
save)
  rm -rf "$dir"
  mkdir -p "$dir"
  cat /proc/sys/kernel/printk >"$dir/printk"
  listing >"$dir/var-log"
  ;;
compare)
  status=0
  # (Not cmp: procfs gives the file no size.)
  if [ "$(cat "$dir/printk")" != "$(cat /proc/sys/kernel/printk)" ]; then
    echo "host: the console level changed: $(cat "$dir/printk") -> $(cat /proc/sys/kernel/printk)" >&2
    status=1
  fi
  listing >"$dir/var-log.after"
  if [ -e /var/log/corvane-tools-install.log ] &&
    ! grep -qxF "/var/log/corvane-tools-install.log f $(stat -c %s /var/log/corvane-tools-install.log)" \
      "$dir/var-log"; then
    echo "host: /var/log/corvane-tools-install.log was written on the host" >&2
    status=1
  fi
  # Every regular file that is new or grew: the text it gained.
  changed=$(LC_ALL=C comm -13 "$dir/var-log" "$dir/var-log.after" | awk '$2 == "f" {print $1}')
  for file in $changed; do
    old=$(awk -v f="$file" '$1 == f && $2 == "f" {print $3}' "$dir/var-log")
    echo "host: note: $file changed while the tests ran (another program's, unless it is named below)"
    if tail -c +"$((${old:-0} + 1))" "$file" 2>/dev/null | zcat -f 2>/dev/null |
      grep -a -q -E 'Corvane Tools|cvnguestinstall|corvane-tools|DPkg::Lock::Timeout=0'; then
      echo "host: $file holds records of the system tests' roads: they reached the host" >&2
      status=1
    fi
  done
  if [ $status -eq 0 ]; then
    echo "host: the console level ($(tr -s '\t ' ' ' </proc/sys/kernel/printk)) and /var/log show no trace of the roads"
  fi
  exit $status
  ;;
*)
  echo "usage: host_state.sh save|compare DIR" >&2
  exit 64
  ;;
esac
