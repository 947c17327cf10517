#!/usr/bin/env bash
# Enciphers the sample with the sample key, deciphers it back and shows that
# the data came back (followed by the zero bytes that filled its last block).
set -euo pipefail
tessarine=${1:-build/tessarine}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A key is for its owner's eyes: the checked-out copy is readable by all.
(umask 077 && cp "$here/key.bin" "$work/key.bin")
"$tessarine" C "$work/key.bin" "$here/sample.txt" "$work/sample.cod" </dev/null
"$tessarine" D "$work/key.bin" "$work/sample.cod" "$work/sample.txt" </dev/null

size=$(stat -c %s "$here/sample.txt")
echo
echo "enciphered: $(stat -c %s "$work/sample.cod") bytes, deciphered: $(stat -c %s "$work/sample.txt") bytes"
cmp -n "$size" "$here/sample.txt" "$work/sample.txt"
if tail -c +"$((size + 1))" "$work/sample.txt" | tr -d '\0' | grep -q .; then
  echo "the bytes after the data are not all zero" >&2
  exit 1
fi
echo "round trip: the deciphered file holds the sample, then zero fill"
