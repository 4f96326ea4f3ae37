#!/bin/sh
# The sample package's package-manager script, for the demo and the tests:
# it installs nothing and answers as a scenario tells it, through variables
# that only the demo and the tests set:
#   CVN_PM_CHECK=N        status of check_guest_tools (default 1: missing)
#   CVN_PM_DOWNLOAD=A,B,… statuses of the successive download_guest_tools
#                         runs; the last one repeats (default 0)
#   CVN_PM_DELAY=S        seconds each download takes (default 0)
#   CVN_PM_UNTIL=NAME     each download lasts until the sandbox file NAME
#                         exists (a test lets it go; 30 s at most)
#   CVN_PM_OUTPUT=N       extra bytes of download output
#   CVN_PM_SIGNAL=SIG     the download ends by the signal SIG
#   CVN_PM_HOLD=S         a SIGTERM to a download lets it go on for S seconds,
#                         then it ends with 143 (as the real pm.sh lets the
#                         package manager's transaction end first)
root="${CVN_TEST_SYSROOT:?the sample package runs only inside a sandbox}"

# The installer runs the script through a shell ("sh -c …"): for the
# installer to see a signal, that shell must die of it, then the script.
kill_command() {
  kill -s "$1" "$PPID"
  kill -s "$1" $$
}
count_file="$root/pm-download-runs"

case "$1" in
  check_guest_tools)
    echo "sample pm: checking gcc, make and kernel sources"
    exit "${CVN_PM_CHECK:-1}"
    ;;
  download_guest_tools)
    runs=$(cat "$count_file" 2>/dev/null || echo 0)
    runs=$((runs + 1))
    echo "$runs" > "$count_file"
    statuses="${CVN_PM_DOWNLOAD:-0}"
    status=$(echo "$statuses" | cut -d, -f"$runs")
    [ -n "$status" ] || status=${statuses##*,}
    echo "sample pm: download run $runs"
    if [ -n "${CVN_PM_HOLD:-}" ]; then
      trap 'sleep "$CVN_PM_HOLD"; echo "sample pm: held the signal"; exit 143' TERM
    fi
    if [ -n "${CVN_PM_OUTPUT:-}" ]; then
      head -c "$CVN_PM_OUTPUT" /dev/zero | tr '\0' 'y'
    fi
    [ -n "${CVN_PM_DELAY:-}" ] && sleep "$CVN_PM_DELAY"
    if [ -n "${CVN_PM_UNTIL:-}" ]; then
      waited=0
      while [ ! -e "$root/$CVN_PM_UNTIL" ] && [ $waited -lt 600 ]; do
        sleep 0.05
        waited=$((waited + 1))
      done
    fi
    [ -n "${CVN_PM_SIGNAL:-}" ] && kill_command "$CVN_PM_SIGNAL"
    echo "sample pm: download status $status"
    exit "$status"
    ;;
  *)
    echo "usage: $0 check_guest_tools | download_guest_tools" >&2
    exit 64
    ;;
esac
