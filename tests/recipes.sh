#!/usr/bin/env bash
# The recipes of the README and the manual, run as they are written there.
set -euo pipefail
# The program is the last argument; any before it run it (an emulator).
program=("${@:1:$#-1}" "$(realpath "${!#}")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
tessarine() { "${program[@]}" "$@" </dev/null >/dev/null; }

# A key readable by its owner alone, of the largest block size.
tessarine --new-key secret.key
test "$(stat -c %a secret.key)" = 600
test "$(stat -c %s secret.key)" = 1024

# The exact file back: the length is kept before enciphering and restored
# after deciphering, which ends with the zero bytes of the last block.
head -c 100003 /dev/urandom > report.pdf
stat -c %s report.pdf > report.pdf.size
tessarine C secret.key report.pdf report.cod
tessarine D secret.key report.cod report-back.pdf
test "$(stat -c %s report-back.pdf)" = 100352
truncate -s "$(cat report.pdf.size)" report-back.pdf
cmp report.pdf report-back.pdf

# A run stopped part way (here cut by hand), finished by answering r.
tessarine D secret.key report.cod whole.pdf
head -c 5000 whole.pdf > resumed.pdf
echo r | "${program[@]}" D secret.key report.cod resumed.pdf >/dev/null
cmp whole.pdf resumed.pdf
echo "recipes: a private key, the exact file back, a resumed run"
