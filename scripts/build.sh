#!/usr/bin/env bash
# Configures and builds with CMake, quietly: everything CMake and the
# compilers print goes to BUILD/build.log. The terminal gets one line (with
# the percentage on a terminal), then whatever the compilers said (warnings,
# in full) and, if the build fails, the whole log.
#
# Usage: scripts/build.sh BUILD WHAT [CMAKE_OPTION ...] [--target TARGET ...]
#   WHAT names the build in the line ("the modules"); JOBS sets the jobs.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:?usage: scripts/build.sh BUILD WHAT [CMAKE_OPTION ...] [--target TARGET ...]}
what=${2:?usage: scripts/build.sh BUILD WHAT [CMAKE_OPTION ...] [--target TARGET ...]}
shift 2
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    targets+=(--target "${2:?--target needs a name}")
    shift 2
  else
    options+=("$1")
    shift
  fi
done

src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build"
log=$build/build.log
start=$(date +%s)
# CMake's makefiles call make recursively, which would log every directory change.
case " ${MAKEFLAGS:-} " in
  *" --no-print-directory "*) ;;
  *) export MAKEFLAGS="--no-print-directory${MAKEFLAGS:+ $MAKEFLAGS}" ;;
esac

line="building $what in $build/ ..."
tty=false
[ -t 1 ] && tty=true
printf '%s' "$line"

# Shows the percentage of the build's "[ 42%] ..." lines on a terminal.
progress() {
  local text
  while IFS= read -r text; do
    if $tty && [[ $text =~ ^\[\ *([0-9]+)%\] ]]; then
      printf '\r%s %s%%\033[K' "$line" "${BASH_REMATCH[1]}"
    fi
  done
}

{
  cmake -S "$src" -B "$build" "${options[@]}" &&
    cmake --build "$build" -j "$(jobs)" "${targets[@]}"
} 2>&1 | tee "$log" | progress
status=${PIPESTATUS[0]}

$tty && printf '\r%s\033[K' "$line"
if [ "$status" -ne 0 ]; then
  echo " failed ($(elapsed "$start")); the build log, $log:"
  cat "$log" >&2
  echo "building $what in $build/ failed; the log above is $log" >&2
  exit "$status"
fi
echo " done ($(elapsed "$start"); log: $log)"

# What the compilers and linkers said, without CMake's and make's own lines.
said=$(grep -Ev '^(\[ *[0-9]+%\] |-- |Consolidate compiler generated dependencies|Scanning dependencies of target|g?make(\[[0-9]+\])?: (Entering|Leaving) directory|$)' "$log")
if [ -n "$said" ]; then
  echo "the compilers printed (from $log):"
  echo "$said"
fi
