#!/usr/bin/env bash
# A parallel worker that dies, or a Ctrl-C, in the middle of a stability
# selection, for the Octave tests: runs octave-cli on DIR/commands.m, fed on
# its standard input, in a session and process group of its own, with
# TMPDIR=DIR/tmp (so the folder the workers share is this run's own) and its
# output in DIR/out.txt. Once a file DIR/tmp/*/TRIGGER appears (points.txt:
# the first point of the selection is on record) it sends SIGNAL to VICTIM:
#   wNNN     the worker whose pid file (wNNN.pid, beside TRIGGER) names it,
#            which must be a child of the session
#   group    the whole process group, as a terminal's Ctrl-C
# Bounded: after LIMIT seconds in all it kills the group. Prints:
#   sent 1|0     whether the signal was sent
#   victim PID   the process it went to
#   exit N       octave-cli's exit status (or "exit timeout")
#   left N       processes of the group alive 5 s after octave-cli ended
#
# Usage: failure_child.sh DIR TRIGGER VICTIM SIGNAL LIMIT
set -u
dir=$1 trigger=$2 victim=$3 signal=$4 limit=$5
out=$dir/out.txt
mkdir -p "$dir/tmp"
: > "$out"
SECONDS=0

source "$(dirname "$0")/child_session.sh"
start_child "$dir" TMPDIR="$dir/tmp"

# The pid a worker saved (Octave's binary format: the double is last).
saved_pid() {
  perl -e 'local $/; open(my $f, "<", $ARGV[0]) or exit; my $d = <$f>;
           printf "%d", unpack("d<", substr($d, -8)) if length($d) >= 8' "$1"
}

sent=0 target=none
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$limit" ]; do
  if [ "$sent" = 0 ]; then
    found=$(ls "$dir"/tmp/*/"$trigger" 2>/dev/null | head -n 1)
    if [ -n "$found" ]; then
      if [ "$victim" = group ]; then
        target=-$pid
      else
        w=$(saved_pid "$(dirname "$found")/$victim.pid")
        if [ -n "$w" ] && [ "$(ps -o ppid= -p "$w" 2>/dev/null | tr -d ' ')" = "$pid" ]; then
          target=$w
        fi
      fi
      if [ "$target" != none ]; then
        kill -"$signal" -- "$target" 2>/dev/null && sent=1
      fi
      # Once only: a victim not found is reported as not sent.
      [ "$sent" = 1 ] || sent=-1
    fi
  fi
  sleep 0.01
done
end_child
[ "$sent" = 1 ] || sent=0
echo "sent $sent"
echo "victim $target"
report_left
exit 0
