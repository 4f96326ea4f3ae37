#!/bin/sh
# Tells the installer whether the file systems that the tools install into
# have room enough: exit 0 when they do; 2 with a one-line explanation on
# standard output (the file system, the space free and the space needed)
# when one does not; 1 when it cannot tell.
#
# The tools' own directory, the modules' and the scratch space of the module
# build each need the same amount; directories on one file system add up. A
# directory that does not exist yet counts for the nearest one above it
# that does.
dirs=/usr/lib/corvane-tools:/lib/modules:/tmp
need=102400 # KiB

# One line per directory: its file system's free KiB, a tab, its mount point.
report=""
nl='
'
old_ifs=$IFS
IFS=:
set -f
for d in $dirs; do
  IFS=$old_ifs
  p=$d
  while [ ! -e "$p" ]; do
    parent=$(dirname -- "$p")
    [ "$parent" != "$p" ] || break
    p=$parent
  done
  # df -P keeps each file system on one line; the mount point is the rest of
  # the line after the fifth field, blanks and all.
  line=$(df -P -k -- "$p" 2>/dev/null | awk 'NR == 2 && $4 ~ /^[0-9]+$/ {
      m = $0; for (i = 1; i <= 5; i++) sub(/^[^ ]+ +/, "", m); print $4 "\t" m }')
  if [ -z "$line" ]; then
    echo "check_disk_space: cannot tell the free space of $p" >&2
    exit 1
  fi
  report="$report$line$nl"
done
IFS=$old_ifs
set +f

printf '%s' "$report" | awk -F '\t' -v need="$need" '
  { if (!($2 in free)) { order[++n] = $2; free[$2] = $1 } want[$2] += need }
  END {
    for (i = 1; i <= n; i++) {
      m = order[i]
      if (free[m] + 0 < want[m]) {
        printf "There is not enough space on the file system %s: %.0f KiB free, %.0f KiB needed.\n", m, free[m], want[m]
        exit 2
      }
    }
  }'
