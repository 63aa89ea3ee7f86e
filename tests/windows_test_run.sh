#!/usr/bin/env bash
# Runs a test program under Wine, for CTest:
#   windows_test_run.sh WINE... PROGRAM ARGS...
# Under full parallel load a Wine process has been seen to end at once with
# an error status and not a byte of output: it never started (WINEDEBUG=-all
# hides Wine's own reason). A test program that runs says something, or
# ends well, so such an end is taken for a failed start: it is said on
# stderr, and the program started again, three times in all.
set -u
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  "$@" >"$output" 2>&1
  status=$?
  if [[ $status == 0 || -s $output || $attempt == 3 ]]; then
    cat "$output"
    exit "$status"
  fi
  echo "windows_test_run: ${*: -1} ended with status $status and no output: not started;" \
    "starting it again" >&2
  sleep 1
done
