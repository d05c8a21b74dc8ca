#!/usr/bin/env bash
# Ctrl-C for the Octave tests: runs octave-cli on DIR/commands.m, fed on its
# standard input as if typed at the prompt, in a session of its own, with its
# output in DIR/out.txt. Once out.txt holds a line "@started" it waits DELAY
# seconds and sends SIGNALS (comma-separated names such as INT or INT,TERM,
# GAP seconds apart) to the whole process group, as a terminal's Ctrl-C does
# (the parallel package's workers included). Bounded: after LIMIT seconds in
# all it kills the group. Prints, for the test to read:
#   signalled 1|0    whether the signals were sent
#   exit N           octave-cli's exit status (or "exit timeout")
#   after S          seconds from the first signal to that exit
#   cleanup S        seconds from the first signal to the line "@cleanup"
#   busy S           CPU seconds the group's other processes used in the
#                    second after the line "@next" (a stopped worker uses none)
#   left N           processes of the group alive 5 s after octave-cli ended
#
# Usage: interrupt_child.sh DIR DELAY SIGNALS LIMIT [GAP]
set -u
dir=$1 delay=$2 signals=$3 limit=$4 gap=${5:-2}
out=$dir/out.txt
: > "$out"
start=$(date +%s.%N)
# Arithmetic on seconds with fractions, by awk.
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
elapsed() { calc "$(date +%s.%N) - $start"; }
past() { awk "BEGIN { exit !($(elapsed) > $1) }"; }

source "$(dirname "$0")/child_session.sh"
start_child "$dir"

# CPU seconds (user + system) of the group's processes other than octave-cli.
group_cpu() {
  local total=0 t
  for p in $(pgrep -g "$pid"); do
    [ "$p" = "$pid" ] && continue
    t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) || continue
    total=$((total + ${t:-0}))
  done
  calc "$total / $(getconf CLK_TCK)"
}

signalled=0 sent=0 busy=-1 cleanup=-1
while kill -0 "$pid" 2>/dev/null && ! past "$limit"; do
  if [ "$signalled" = 0 ] && grep -q '^@started' "$out"; then
    sleep "$delay"
    sent=$(elapsed)
    first=1
    for s in ${signals//,/ }; do
      [ "$first" = 1 ] || sleep "$gap"
      first=0
      kill -"$s" -- -"$pid" 2>/dev/null
    done
    signalled=1
  fi
  if [ "$signalled" = 1 ] && [ "$cleanup" = -1 ] && grep -q '^@cleanup' "$out"; then
    cleanup=$(calc "$(elapsed) - $sent")
  fi
  if [ "$busy" = -1 ] && [ "$cleanup" != -1 ] && grep -q '^@next' "$out"; then
    before=$(group_cpu)
    sleep 1
    busy=$(calc "$(group_cpu) - $before")
  fi
  sleep 0.05
done
end_child
echo "signalled $signalled"
[ "$signalled" = 1 ] && echo "after $(calc "$(elapsed) - $sent")"
echo "cleanup $cleanup"
echo "busy $busy"
report_left
exit 0
