#!/usr/bin/env bash
# The progress displays in the demo sandbox BOXDIR (prepared by ./dev demo):
# first a percent-reporting command run as three steps of one operation
# under one step window, then a package transaction of three packages
# played by the engine stand-in, with its preparing phase. A few seconds in
# all. The programs are copied into BOXDIR/package/installer/ so that their
# system paths lie under BOXDIR/sysroot.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1/package/installer" ]; then
  echo "usage: $0 BOXDIR  (a demo sandbox with package/installer/)" >&2
  exit 64
fi
box=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${CVN_DEMO_BUILD:-$root/build/sandbox}/tests"
installer="$box/package/installer"
for program in cvnkit cvnengine; do
  if [ ! -x "$bin/$program" ]; then
    echo "$0: $bin/$program is missing: build the sandbox build first (./dev build)" >&2
    exit 1
  fi
  cp "$bin/$program" "$installer/$program"
done
export CVN_TEST_SYSROOT="$box/sysroot"

# A command that reports its progress in bracketed percentages.
step="$box/progress-step.sh"
cat > "$step" <<'STEP'
#!/bin/sh
# Prints the progress lines of one step: PART is the text after the percent.
for p in 0 25 50 75 100; do
  printf '[%3d%%] %s\n' "$p" "$1"
  sleep 0.12
done
STEP
chmod 755 "$step"

"$installer/cvnkit" exec_steps 3 1 0 \
  "$step 'unpacking the archive'" "$step 'building the modules'" "$step 'copying the files'"

events="$box/transaction.events"
cat > "$events" <<'EVENTS'
# Three packages, 1200 units in all, after a preparing phase of 4.
total 1200
1 4
3 1
3 2
3 3
3 4
2
4 200 corvane-tools-common "200 kB" "Files shared by the Corvane guest tools: configuration, documentation and the service definitions."
5 50 200
5 100 200
5 150 200
5 200 200
4 700 corvane-tools-kmod "700 kB" "Kernel modules for the virtual devices, built for the running kernel."
5 175 700
5 350 700
5 525 700
5 700 700
4 300 corvane-tools-agent "300 kB" "The guest agent: time synchronisation, shared folders and clean shutdown."
5 75 300
5 150 300
5 225 300
5 300 300
sleep 800
EVENTS

"$installer/cvnengine" --pause 120 "Installing Corvane Tools packages" "$events"
