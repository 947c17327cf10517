#!/usr/bin/env bash
# The recipes of the README and the manual, run as they are written there.
set -euo pipefail
# The program is the last argument; any before it run it (an emulator).
program=("${@:1:$#-1}" "$(realpath "${!#}")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
tessarine() { "${program[@]}" "$@" </dev/null >/dev/null; }

# A key readable by its owner alone.
(umask 077; head -c 64 /dev/urandom > secret.key)
test "$(stat -c %a secret.key)" = 600

# The exact file back: the length is kept before enciphering and restored
# after deciphering, which ends with the zero bytes of the last block.
head -c 100003 /dev/urandom > report.pdf
cp report.pdf original.pdf
stat -c %s report.pdf > report.pdf.size
tessarine C secret.key report.pdf report.cod
rm report.pdf
tessarine D secret.key report.cod report.pdf
test "$(stat -c %s report.pdf)" = 100032
cp report.pdf deciphered.pdf
truncate -s "$(cat report.pdf.size)" report.pdf
cmp original.pdf report.pdf

# A run stopped part way (here cut by hand), finished by answering r.
truncate -s 5000 report.pdf
echo r | "${program[@]}" D secret.key report.cod report.pdf >/dev/null
cmp deciphered.pdf report.pdf
echo "recipes: a private key, the exact file back, a resumed run"
