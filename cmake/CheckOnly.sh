#!/bin/sh
# Compiler launcher of the benchmarks in CI's test build: runs the unit's compile command as a
# check only (parsed, type-checked, templates instantiated, no code generated) and leaves an empty
# object in its place, so the unit is checked again only when it or a header it reads changes.
out=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && out=$argument
  previous=$argument
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : >"$out"
