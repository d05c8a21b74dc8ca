#!/usr/bin/env bash
# Bounded fuzz run: every target at once for SECONDS (default 60), each
# starting from its seed corpus in fuzz/corpus/<target>, which is replayed
# first, so every case found earlier is a regression test. New inputs go to
# BUILD/fuzz-work, never into the repository (to keep one, copy it into
# fuzz/corpus/<target>). Fails when a target reports a crash, a sanitizer
# error, a leak, a time-out or a mismatch against the reference.
# Prints a line per target and a summary line; for a target that fails, its
# whole log without libFuzzer's progress lines.
# Usage: fuzz/run.sh BUILD [SECONDS]   (BUILD configured with -DFUSEDLAYERS_FUZZ=ON)
set -uo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
start=$(date +%s)

build=$(cd "${1:?usage: fuzz/run.sh BUILD [SECONDS]}" && pwd)
seconds=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-work
targets=(core penalties layerprox screening proxnewton)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

rm -rf "$work"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new"
  (
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$t/" \
      "$work/$t/new" "$src/corpus/$t" >"$work/$t/log" 2>&1
    echo $? >"$work/$t/rc"
  ) &
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc")
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$t/log")
  seeds=$(find "$src/corpus/$t" -type f | wc -l)
  found=$(find "$work/$t/new" -type f | wc -l)
  if [ "$rc" -eq 0 ] && [ -n "$runs" ]; then
    echo "fuzz_$t: ${runs} executions in ${seconds} s from ${seeds} seeds, ${found} new inputs, nothing found"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FAILED (exit ${rc}); its log, $work/$t/log, without the progress lines:"
    grep -Ev '^#[0-9]+[[:space:]]+(INITED|NEW|REDUCE|pulse|RELOAD|DONE)' "$work/$t/log"
    ls "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-* 2>/dev/null |
      sed 's/^/  reproduce with: fuzz_'"$t"' /'
    failed=$((failed + 1))
  fi
done
echo "fuzz: ${passed} passed, ${failed} failed ($(elapsed "$start"))"
[ "$failed" -eq 0 ]
