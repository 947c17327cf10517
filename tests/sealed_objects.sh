#!/usr/bin/env bash
# The files built for instructions that not every processor has must define
# nothing the linker could share with the rest of the program: it keeps one
# copy of a weak or COMDAT definition, and if that copy is the AVX-512 one,
# code that runs before any processor check (or on a processor without the
# instructions) runs it. Nor may they hold a static initialiser, which runs
# at start-up before any check.
#   sealed_objects.sh NM READELF LIST
# LIST is a file that names one object file a line.
set -euo pipefail
nm=$1 readelf=$2 list=$3
count=$(grep -c . "$list" || true)
[ "$count" -gt 0 ] || { echo "$list names no object file: nothing was checked"; exit 1; }
status=0
unsealed() { echo "$object: $*"; status=1; }

while IFS= read -r object; do
  [ -n "$object" ] || continue
  # External definitions must be strong: no weak (W, V, w, v), unique (u)
  # or indirect (i) symbols.
  while read -r _ type name; do
    case $type in
      [WVwvui]) unsealed "a definition the linker may share: $name ($type)" ;;
    esac
  done < <("$nm" --defined-only --extern-only "$object")
  groups=$("$readelf" --section-groups "$object" | sed -n 's/^COMDAT group section .*\[\(.*\)\] contains.*/\1/p')
  [ -z "$groups" ] || unsealed "COMDAT groups, one copy kept by the linker: $(echo $groups)"
  if "$readelf" --sections --wide "$object" | grep -qE '\.(init_array|ctors|preinit_array)'; then
    unsealed "a static initialiser (it runs at start-up, before any processor check)"
  fi
done <"$list"
[ "$status" -eq 0 ] && echo "sealed: $count object files define nothing shared and initialise nothing"
exit "$status"
