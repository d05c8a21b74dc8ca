#!/usr/bin/env bash
# Writes the Octave package OUTDIR/fusedlayers-<version>.tar.gz:
# DESCRIPTION, COPYING, INDEX, NEWS, inst/ (every function a user calls, with
# its private helpers) and src/ (the module sources, their help files and
# build_plugins.m, run by src/Makefile at pkg install).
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

# The modules: every gateway in mex/ (their help files go with the sources,
# since help must find them beside the built modules).
modules=()
for gateway in "$root"/mex/*_mex.cpp; do
  modules+=("$(basename "$gateway" _mex.cpp)")
done

cp -R "$root/toolbox/." "$pkgdir/inst/"
for m in "${modules[@]}"; do
  mv "$pkgdir/inst/$m.m" "$pkgdir/src/toolbox/"
done
find "$pkgdir/inst" -name '*.mex*' -delete   # modules a local build left there
cp "$root/build_plugins.m" "$pkgdir/src/"
cp "$root/packaging/Makefile" "$pkgdir/src/"
for folder in mex common prox screening thetastep newton; do
  if [ -d "$root/$folder" ]; then
    mkdir -p "$pkgdir/src/$folder"
    find "$root/$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) \
      -exec cp {} "$pkgdir/src/$folder/" \;
  fi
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
  echo "Plug-ins"
  echo " ${modules[*]}"
} > "$pkgdir/INDEX"

tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
rm -rf "$stage"
echo "$out/$name.tar.gz"
