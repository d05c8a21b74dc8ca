#!/usr/bin/env bash
# Runs a command in a session of its own and prints, when it ends, the
# largest resident memory its whole process group held at once (the
# command and every worker it starts), sampled every 0.2 s:
#   peak_rss_kb N
# Usage: bench/peak_memory.sh COMMAND [ARG ...]   (exits with the command's status)
set -u
setsid "$@" &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
  now=$(ps -o rss= -g "$pid" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.2
done
wait "$pid"
status=$?
echo "peak_rss_kb $peak"
exit $status
