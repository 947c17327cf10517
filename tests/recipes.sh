#!/usr/bin/env bash
# The recipes of the README, of docs/guide.md, docs/many-files.md and
# docs/security.md, and of the manual, run as they are written there.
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

# Many files and many machines. The tools run tessarine by its name, so it
# is put on the PATH (with the emulator, if any, before it).
mkdir bin
{ echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "${program[@]}"; echo ' "$@"'; } > bin/tessarine
chmod +x bin/tessarine
PATH=$PWD/bin:$PATH
unset -f tessarine
mkdir photos photos/2026
head -c 70000 /dev/urandom > photos/a.jpg
head -c 1 /dev/urandom > 'photos/2026/b c.jpg'
head -c 300000 /dev/urandom > photos/2026/$'new\nline.jpg'
: > photos/empty.jpg
# Every file enciphered as one run of its own gives it.
same_as_one_run() {
    local file
    while IFS= read -r -d '' file; do
        tessarine C secret.key "$file" "$work/one.cod" </dev/null >/dev/null
        cmp "$file.cod" "$work/one.cod"
        rm "$work/one.cod" "$file.cod"
    done < <(find photos -type f ! -name '*.cod' -print0)
    [ -z "$(find photos -name '*.cod')" ]
}

find photos -type f ! -name '*.cod' -print0 |
  xargs -0 -P "$(nproc)" -I '{}' tessarine C secret.key '{}' '{}.cod' >/dev/null
same_as_one_run
# An output that exists gets no answer from xargs' /dev/null: it is left as
# it was, that run fails and says why, the others complete.
echo kept > photos/a.jpg.cod
status=0
find photos -type f ! -name '*.cod' -print0 |
  xargs -0 -P "$(nproc)" -I '{}' tessarine C secret.key '{}' '{}.cod' >/dev/null 2>errors || status=$?
test "$status" = 123
test "$(cat photos/a.jpg.cod)" = kept
grep -q '^tessarine: No answer was given; the output file photos/a.jpg.cod is left as it was' errors
test "$(find photos -name '*.cod' -printf . | wc -c)" = 4
find photos -name '*.cod' -delete
echo "recipes: a folder of files through xargs"

# Other machines played by folders of this one: ssh runs the command in the
# machine's folder, as a login shell runs it in a home folder, and stays its
# parent, as ssh does. Like sshd, it sets SHELL to the login shell: parallel
# runs each job there with $SHELL, and a test may start without one. (parallel
# cannot ask these machines for their cores, says so, and runs one job on
# each at a time.)
export HOME=$work/home
mkdir -p "$HOME" machines/node1 machines/node2
cat > bin/ssh <<'SSH'
#!/bin/sh
while [ $# -gt 0 ]; do case $1 in -l | -o | -p) shift 2 ;; -*) shift ;; *) break ;; esac; done
host=$1
shift
[ "$1" = -- ] && shift
SHELL=$(getent passwd "$(id -u)" | cut -d: -f7)
export SHELL=${SHELL:-/bin/sh}
cd "$MACHINES/$host" && sh -c "$*"
SSH
chmod +x bin/ssh
export MACHINES=$work/machines

# In a pipeline: - for standard input and standard output gives the bytes
# of a run from file to file, both ways, with the words on standard error.
tessarine C secret.key report.pdf - 2>words > piped.cod
cmp piped.cod report.cod
grep -q '^Ciphering completed $' words
tessarine D secret.key - - < report.cod 2>words | cmp - whole.pdf
# A failing run says why there and writes nothing on standard output.
status=0
tessarine C nokey report.pdf - 2>words > piped.cod || status=$?
test "$status" = 1 && test ! -s piped.cod
grep -q '^The file nokey does not exist or not accessible; The process will terminate$' words
# One stream, enciphered here and kept on another machine, and back.
mkdir restore
tar c photos | tessarine C secret.key - - 2>/dev/null | ssh node1 'cat > photos.tar.cod'
tar c photos > photos.tar
tessarine C secret.key photos.tar photos.tar.cod >/dev/null
cmp photos.tar.cod machines/node1/photos.tar.cod
ssh node1 cat photos.tar.cod | tessarine D secret.key - - 2>/dev/null | (cd restore && tar x)
diff -r photos restore/photos
rm -r restore photos.tar photos.tar.cod machines/node1/photos.tar.cod
echo "recipes: - in pipelines, both ways, and a stream kept on another machine"

# The zero fill in a pipeline: zstd refuses it, so the length enciphered is
# kept, and head -c cuts the deciphered stream to it.
if command -v zstd >/dev/null; then
    mkdir restore
    { tar c photos | zstd | tee /dev/fd/3 | tessarine C secret.key - photos.tar.zst.cod >/dev/null; } 3>&1 |
      wc -c > photos.tar.zst.size                                  # the length enciphered
    status=0
    tessarine D secret.key photos.tar.zst.cod - 2>/dev/null | zstd -d >/dev/null 2>&1 || status=$?
    test "$status" = 1                                             # unsupported format
    (cd restore &&
      tessarine D ../secret.key ../photos.tar.zst.cod - 2>/dev/null | head -c "$(cat ../photos.tar.zst.size)" |
        zstd -d | tar x)
    diff -r photos restore/photos
    rm -r restore photos.tar.zst.cod photos.tar.zst.size
    echo "recipes: zstd in a pipeline, cut to its length"
else
    echo "recipes: zstd is not installed; its recipe is not run"
fi

# Files of this program moved to a secure tool without a plaintext copy on
# disk: nothing but the new file is written.
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
    age-keygen -o key.txt 2>/dev/null
    find . -type f > files.before
    tessarine D secret.key report.cod - 2>/dev/null | age -r "$(age-keygen -y key.txt)" -o new.age
    test "$(find . -type f | grep -vxF -f files.before)" = ./new.age
    age -d -i key.txt new.age | cmp - whole.pdf
    rm new.age files.before key.txt
    echo "recipes: moved to age through a pipe"
else
    echo "recipes: age is not installed; its recipe is not run"
fi
if command -v gpg >/dev/null; then
    export GNUPGHOME=$work/gnupg
    mkdir -m 700 "$GNUPGHOME"
    trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$work"' EXIT
    echo 'a passphrase for the test' > passphrase
    gpg_batch=(gpg --batch --quiet --pinentry-mode loopback --passphrase-file passphrase)
    tessarine D secret.key report.cod - 2>/dev/null | "${gpg_batch[@]}" --symmetric -o new.gpg
    "${gpg_batch[@]}" -d new.gpg 2>/dev/null | cmp - whole.pdf
    gpgconf --kill gpg-agent 2>/dev/null || true
    rm new.gpg passphrase
    echo "recipes: moved to gpg --symmetric through a pipe"
else
    echo "recipes: gpg is not installed; its recipe is not run"
fi

if ! command -v parallel >/dev/null; then
    echo "recipes: GNU parallel is not installed; its recipes are not run"
    exit 0
fi

find photos -type f ! -name '*.cod' -print0 |
  parallel -0 tessarine C secret.key {} {}.cod >/dev/null
same_as_one_run
status=0
echo kept > photos/a.jpg.cod
find photos -type f ! -name '*.cod' -print0 |
  parallel -0 tessarine C secret.key {} {}.cod >/dev/null 2>errors || status=$?
test "$status" = 1
test "$(cat photos/a.jpg.cod)" = kept
find photos -name '*.cod' -delete
find photos -type f ! -name '*.cod' -print0 |
  RSYNC_OLD_ARGS=1 parallel -0 --sshlogin node1,node2,: --basefile secret.key --transferfile {} \
    --return {}.cod --cleanup tessarine C secret.key {} {}.cod >/dev/null
test -z "$(find photos -type f ! -name '*.cod' ! -exec test -e {}.cod ';' -print)"
same_as_one_run
# Nothing is left on the machines, the key included.
test -z "$(find machines -type f)"
find photos -type f ! -name '*.cod' -print0 |
  parallel -0 --sshlogin node1,node2,: --workdir "$PWD" tessarine C secret.key {} {}.cod >/dev/null
same_as_one_run
# Streamed to the machines and back, the key copied there once.
cp -p secret.key machines/node1/ && cp -p secret.key machines/node2/
find photos -type f ! -name '*.cod' -print0 |
  parallel -0 -j 2 ssh node{%} tessarine C secret.key - - '<' {} '>' {}.cod 2>/dev/null
same_as_one_run
rm machines/node1/secret.key machines/node2/secret.key
echo "recipes: a folder of files through parallel, here and on other machines"

# One large file in pieces: smaller pieces than docs/many-files.md's, so
# that a small file has several, at a block size that is no power of two;
# the last piece ends inside a block.
head -c 1000 /dev/urandom > secret.key
head -c 307207 /dev/urandom > backup.tar
tessarine C secret.key backup.tar whole.cod </dev/null >/dev/null
(
n=$(( $(stat -c %s secret.key) % 1025 )); [ "$n" -eq 0 ] && n=1024   # the block size
piece=$(( 64 * 1024 / n * n ))                                         # whole blocks
umask 077                               # pieces as private as a secret input
split -b "$piece" -d -a 4 backup.tar backup.tar.                         # backup.tar.0000, ...
test "$(ls backup.tar.[0-9][0-9][0-9][0-9] | wc -l)" = 5
RSYNC_OLD_ARGS=1 parallel --sshlogin node1,node2,: --basefile secret.key --transferfile {} --return {}.cod \
  --cleanup tessarine C secret.key {} {}.cod ::: backup.tar.[0-9][0-9][0-9][0-9] >/dev/null
test "$(stat -c %a backup.tar.0004.cod)" = 600
cat backup.tar.[0-9][0-9][0-9][0-9].cod > backup.cod   # = tessarine C secret.key backup.tar backup.cod
rm backup.tar.[0-9][0-9][0-9][0-9] backup.tar.[0-9][0-9][0-9][0-9].cod
cmp backup.cod whole.cod

# Through dd, piece by piece.
for i in 0 1 2 3 4; do
dd if=backup.tar iflag=skip_bytes,count_bytes skip=$(( i * piece )) count="$piece" bs=1M status=none |
  tessarine C secret.key /dev/stdin "backup.tar.$i.cod" >/dev/null
done
cat backup.tar.[0-4].cod | cmp - whole.cod

# Deciphered in pieces, one of them stopped part way and resumed alone.
split -b "$piece" -d -a 4 whole.cod whole.cod.
parallel tessarine D secret.key {} {}.back ::: whole.cod.[0-9][0-9][0-9][0-9] >/dev/null
tessarine D secret.key whole.cod whole.back </dev/null >/dev/null
truncate -s 12345 whole.cod.0002.back
echo r | tessarine D secret.key whole.cod.0002 whole.cod.0002.back >/dev/null
cat whole.cod.[0-9][0-9][0-9][0-9].back | cmp - whole.back
)
test -z "$(find machines -type f)"
echo "recipes: one large file in pieces, through split and dd, here and on other machines, resumed per piece"
