#!/usr/bin/env bash
# The roads' phases and times as the last run of each road wrote them
# (DIR/<road>.phases: "accel", "resets", then "SECONDS PHASE" lines), as one
# table for ./dev vm-test's output.
#
# usage: report.sh DIR
set -euo pipefail
dir=${1:?usage: report.sh DIR}
[ -d "$dir" ] || exit 0
for f in "$dir"/*.phases; do
  [ -e "$f" ] || continue
  road=$(basename "$f" .phases)
  awk -v road="$road" '
    $1 == "accel" { accel = $2; next }
    $1 == "resets" { resets = $2; next }
    { total += $1; line[++n] = sprintf("  %-40s %7.1f s", substr($0, index($0, " ") + 1), $1) }
    END {
      printf "vm road %s (%s, %d reset%s): %.1f s\n", road, accel, resets, resets == 1 ? "" : "s", total
      for (i = 1; i <= n; i++) print line[i]
    }' "$f"
done
