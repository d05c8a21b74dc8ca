# Sourced by the Octave tests' runners (interrupt_child.sh, failure_child.sh):
# a child octave-cli in a session of its own, and its end.
#
# start_child DIR [NAME=VALUE ...]: octave-cli on DIR/commands.m, fed on its
# standard input as if typed at the prompt, output in DIR/out.txt, with the
# variables given in its environment; sets pid. setsid: the child leads a
# new session and process group (pgid = its pid). The parallel package
# starts its workers without --no-history; Octave 7 then fails to save their
# history where ~/.local/share/octave is missing and says so on exit
# ("error: ignoring const execution_exception&"). A history file of the
# child's own keeps that out of the output.
start_child() {
  local dir=$1
  shift
  env OCTAVE_HISTFILE="$dir/history" "$@" setsid octave-cli --no-gui --norc --no-history --quiet \
    --no-window-system < "$dir/commands.m" > "$dir/out.txt" 2>&1 &
  pid=$!
}

# end_child: prints "exit N", octave-cli's exit status, or "exit timeout"
# after killing the group of a child still running.
end_child() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL -- -"$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "exit timeout"
  else
    wait "$pid"
    echo "exit $?"
  fi
}

# report_left: prints "left N", the processes of the group alive 5 s after
# the child ended (workers left behind would hold it; they get the time to
# go), then kills them.
report_left() {
  for _ in $(seq 50); do
    [ -z "$(pgrep -g "$pid")" ] && break
    sleep 0.1
  done
  echo "left $(pgrep -g "$pid" | wc -l)"
  pkill -KILL -g "$pid" 2>/dev/null
}
