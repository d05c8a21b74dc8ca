#!/usr/bin/env bash
# Runs ctest in BUILD and prints one line per test, the whole output of every
# test that fails, and a summary line: "LABEL: 203 passed, 0 failed (21 s)".
# ctest's own output stays in BUILD/ctest.log.
#
# Usage: scripts/run-tests.sh LABEL BUILD [CTEST_OPTION ...]   (JOBS sets the jobs)
set -uo pipefail
source "$(dirname "$0")/lib.sh"

label=${1:?usage: scripts/run-tests.sh LABEL BUILD [CTEST_OPTION ...]}
build=${2:?usage: scripts/run-tests.sh LABEL BUILD [CTEST_OPTION ...]}
shift 2
log=$build/ctest.log
start=$(date +%s)

# Dropped: the start of each test (its result line follows), ctest's banner
# and its totals, which the summary line replaces. Blank lines are held back
# and dropped when what follows them is.
ctest --test-dir "$build" --output-on-failure -j "$(jobs)" "$@" 2>&1 | tee "$log" |
  awk '
    /^ *Start +[0-9]+: / || /^Internal ctest changing into directory/ || /^Test project / ||
    /^[0-9]+% tests passed, / || /^Total Test time/ || /^Errors while running CTest/ { held = 0; next }
    /^$/ { held++; next }
    { for (; held > 0; held--) print ""; print; fflush() }'
status=${PIPESTATUS[0]}

totals=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$totals" ]; then
  echo "$label: FAILED, ctest ran no tests (exit $status); its output, $log:"
  cat "$log"
  exit 1
fi
failed=$(echo "$totals" | sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/')
total=$(echo "$totals" | sed -E 's/.* out of ([0-9]+).*/\1/')
echo "$label: $((total - failed)) passed, $failed failed ($(elapsed "$start"))"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
