#!/usr/bin/env bash
# Installs the Debian packages that are missing. As root it runs apt-get
# (its output goes to a log that is printed only if it fails); otherwise it
# prints the command to run and fails.
#
# Usage: scripts/install-deps.sh [SET | PACKAGE ...]     (default: test)
#   demo   what the demos need: compilers, CMake, Octave and its headers,
#          LAPACK and BLAS, gnuplot with fonts for the figures (WenQuanYi
#          Micro Hei for CJK names: 1.6 MB, 5 MB installed) and Graphviz for
#          the network drawing's layout (2 MB, 9 MB installed)
#   test   the demo set and what `make test` and `make bench` need (python3
#          and xmllint among them: they read back the CSV and GraphML files
#          in the tests)
#   Any other word is a package name, so that a target can ask for extras
#   of its own: scripts/install-deps.sh demo r-base-core.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

demo=(g++ make cmake octave liboctave-dev liblapack-dev libblas-dev libopenblas0-pthread
      gnuplot-nox fonts-freefont-otf fonts-wqy-microhei graphviz)
# libclang-rt-dev is compiler-rt (the sanitizer and libFuzzer runtimes) of
# Debian's default clang, whichever LLVM version that is.
# python3: its csv and XML modules read back the edge files the toolbox writes;
# libxml2-utils: xmllint, the second reader of the GraphML files.
# procps (pgrep) and iproute2 (ip): the Ctrl-C test watches its child's
# process group, the cluster test builds its network of namespaces.
test=("${demo[@]}" libgtest-dev libbenchmark-dev valgrind clang libclang-rt-dev
      r-base-core r-cran-glasso octave-parallel python3 libxml2-utils procps iproute2)

[ $# -gt 0 ] || set -- test
packages=()
for word in "$@"; do
  case $word in
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *) packages+=("$word") ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  case " ${missing[*]} " in *" $pkg "*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get update && sudo $cmd" >&2
  exit 1
fi
log=$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX")
start=$(date +%s)
printf 'installing Debian packages: %s ... ' "${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if apt-get update -qq >"$log" 2>&1 && $cmd >>"$log" 2>&1; then
  echo "done ($(elapsed "$start"))"
  rm -f "$log"
else
  echo "failed; apt-get printed:"
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
