#!/usr/bin/env bash
# Writes the Octave package OUTDIR/fusedlayers-<version>.tar.gz:
# DESCRIPTION, COPYING, INDEX, NEWS, pre_install.m and post_install.m (they
# say that pkg install compiles, and when it is done), inst/ (every function
# a user calls, with its private helpers; the demos and the leukemia loader
# with theirs; export_leukemia.R, which writes the leukemia data; README.md
# and docs/, which the help points to, in the installed folder) and src/
# (the module sources, their help files, build_plugins.m and the build
# description cmake/modules.txt it reads, run by src/Makefile at pkg install).
# Usage: scripts/make-package.sh OUTDIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:?usage: make-package.sh OUTDIR}" && cd "$1" && pwd)"
version="$(tr -d '[:space:]' < "$root/VERSION")"
name="fusedlayers-$version"
stage="$out/package-stage"
rm -rf "$stage"
mkdir -p "$stage/$name/inst" "$stage/$name/src/toolbox"
pkgdir="$stage/$name"

# The modules of the one build description, cmake/modules.txt (their help
# files go with the sources, since help must find them beside the built
# modules), and the folders of every source it lists.
modules=()
while read -r kind entry _; do
  [ "$kind" = module ] && modules+=("$entry")
done < <(sed 's/#.*//' "$root/cmake/modules.txt")
folders=$(sed -e 's/#.*//' -e 's/:.*//' "$root/cmake/modules.txt" | tr ' ' '\n' | grep / | xargs -n1 dirname | sort -u)

cp -R "$root/toolbox/." "$pkgdir/inst/"
for m in "${modules[@]}"; do
  mv "$pkgdir/inst/$m.m" "$pkgdir/src/toolbox/"
done
find "$pkgdir/inst" -name '*.mex*' -delete   # modules a local build left there
# The demos and their helpers share inst/ with the toolbox: a name in both
# private folders would hide one of the two, so that stops the packaging.
for helper in "$root"/examples/private/*.m; do
  if [ -e "$pkgdir/inst/private/$(basename "$helper")" ]; then
    echo "make-package.sh: examples/private/$(basename "$helper") would replace toolbox/private's" >&2
    exit 1
  fi
done
cp "$root"/examples/*.m "$pkgdir/inst/"
cp "$root"/examples/private/*.m "$pkgdir/inst/private/"
cp "$root/scripts/export_leukemia.R" "$pkgdir/inst/"
# The documents keep their places relative to each other: README.md links
# docs/guide.md, and the help names docs/cluster.md and the others.
cp "$root/README.md" "$pkgdir/inst/"
mkdir -p "$pkgdir/inst/docs"
cp "$root"/docs/*.md "$root"/docs/*.png "$pkgdir/inst/docs/"
cp "$root/packaging/pre_install.m" "$root/packaging/post_install.m" "$pkgdir/"
cp "$root/build_plugins.m" "$pkgdir/src/"
cp "$root/packaging/Makefile" "$pkgdir/src/"
mkdir -p "$pkgdir/src/cmake"
cp "$root/cmake/modules.txt" "$pkgdir/src/cmake/"
for folder in common $folders; do
  mkdir -p "$pkgdir/src/$folder"
  find "$root/$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) \
    -exec cp {} "$pkgdir/src/$folder/" \;
done

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%Y-%m-%d)/" \
  "$root/packaging/DESCRIPTION.in" > "$pkgdir/DESCRIPTION"
cp "$root/packaging/COPYING" "$root/packaging/NEWS" "$pkgdir/"
{
  echo "fusedlayers >> Fused layers"
  echo "Estimation"
  (cd "$pkgdir/inst" && ls fused_precision*.m | sed 's/\.m$//' | tr '\n' ' ' | sed 's/^/ /; s/ $//')
  echo
  if ls "$pkgdir"/inst/plot_*.m > /dev/null 2>&1; then
    echo "Figures"
    (cd "$pkgdir/inst" && ls plot_*.m | sed 's/\.m$//' | tr '\n' ' ' | sed 's/^/ /; s/ $//')
    echo
  fi
  echo "Results"
  (cd "$pkgdir/inst" && ls fused_*.m | grep -v '^fused_precision' | sed 's/\.m$//' | tr '\n' ' ' | sed 's/^/ /; s/ $//')
  echo
  echo "Demos"
  (cd "$root/examples" && ls *.m | sed 's/\.m$//' | tr '\n' ' ' | sed 's/^/ /; s/ $//')
  echo
  echo "Plug-ins"
  echo " ${modules[*]}"
} > "$pkgdir/INDEX"

tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
rm -rf "$stage"
echo "$out/$name.tar.gz"
