# Shared by the scripts in scripts/ and fuzz/run.sh (sourced, not run).

# Seconds since START (from `date +%s`), as "48 s" or "2 min 10 s".
elapsed() {
  local s=$(( $(date +%s) - $1 ))
  if [ "$s" -ge 60 ]; then
    echo "$((s / 60)) min $((s % 60)) s"
  else
    echo "$s s"
  fi
}

# Parallel jobs: JOBS from the environment (the Makefile exports it), else
# the number of cores.
jobs() {
  echo "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
}
