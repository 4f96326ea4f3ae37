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

# The first install's log (DIR/<road>.install.log, the guest's installer
# log) split by its records' time stamps, from the script's first line to
# the installer's record of its end: the module's builds (the scratch
# build's make, dkms build), dkms install, depmod and the rest, with the
# kernels each build and depmod was for. A record's time is when the
# installer read it: a command whose output the script takes in (dkms,
# depmod) shows its end by its first line or by the next record. The time
# after a "+ command" line is that command's; after an output line, the
# command's while more of its output follows; the rest is the script's.
for f in "$dir"/*.install.log; do
  [ -e "$f" ] || continue
  road=$(basename "$f" .install.log)
  awk -v road="$road" '
    function secs(s) { return substr(s, 12, 2) * 3600 + substr(s, 15, 2) * 60 + substr(s, 18, 2) }
    /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:]+[+-][0-9]+: / {
      t = secs($0); if (last != "" && t < last) day += 86400; last = t
      sub(/^[^ ]+ /, "")
    }
    !on && /^install: (installing|upgrading) / { on = 1; start = t + day; prev = start; what = "rest" }
    !on { next }
    {
      now = t + day
      # The time since the line before: the command said by a "+" line, or
      # the one whose output this line continues; else the script.
      if (what != "rest" && (kind == "cmd" || $0 !~ /^install: /)) spent[what] += now - prev
      else spent["rest"] += now - prev
      prev = now
      if ($0 ~ /^execCmd: \.\/install --install /) { total = now - start; exit }
      kind = "out"
      if ($0 ~ /^install: \+ make -C /) { what = "build"; kind = "cmd"; k = $5; sub(/^\/lib\/modules\//, "", k); sub(/\/.*/, "", k); n["build " k]++ }
      else if ($0 ~ /^install: \+ dkms build /) { what = "build"; kind = "cmd"; for (i = 1; i < NF; i++) if ($i == "-k") n["build " $(i + 1)]++ }
      else if ($0 ~ /^install: \+ dkms install /) { what = "dkms install"; kind = "cmd" }
      else if ($0 ~ /^install: \+ depmod /) { what = "depmod"; kind = "cmd"; n["depmod " $NF]++ }
      else if ($0 ~ /^install: /) { what = "rest" }
    }
    END {
      if (!on || total == "") exit
      kb = kd = ""
      for (x in n) { split(x, p, " "); s = p[2] (n[x] > 1 ? " ×" n[x] : ""); if (p[1] == "build") kb = kb (kb ? ", " : "") s; else kd = kd (kd ? ", " : "") s }
      printf "vm road %s, the install script in the log: %d s: module build %d s (%s), dkms install %d s, depmod %d s (%s), the rest %d s", road, total, spent["build"], kb ? kb : "none", spent["dkms install"], spent["depmod"], kd ? kd : "none", spent["rest"]
      if (spent["build"] + spent["depmod"] > 0) printf "; %.2f × (build + depmod)", total / (spent["build"] + spent["depmod"])
      printf "\n"
    }' "$f"
done
