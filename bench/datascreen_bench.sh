#!/usr/bin/env bash
# Time and peak memory of datascreen from the data at p = 5000, 10000 and
# 20000 (K = 4, n_k = 200), each size in a process of its own under
# /usr/bin/time -v, so that its peak resident size is that size's alone.
#   bench/datascreen_bench.sh [BUILD] [THREADS] [SIZES] [LAMBDA2SHARE]
# defaults: build, 4, "5000 10000 20000", 0. p = 20000 needs about 0.3 GB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-4}
sizes=${3:-5000 10000 20000}
share2=${4:-0}
# GNU time reports the peak resident size.
"$root/scripts/install-deps.sh" time
for p in $sizes; do
  log=$(mktemp)
  /usr/bin/time -v octave-cli --no-gui --norc --no-history --quiet --no-window-system \
    --eval "addpath('$root/bench'); datascreen_bench('$build', $p, $threads, [0.5 0.4], $share2)" 2>"$log"
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  echo "  peak resident memory of the process: $((peak / 1024)) MB; wall time $wall (data drawing and Octave start-up included)"
  rm -f "$log"
done
