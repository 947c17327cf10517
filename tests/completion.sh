#!/usr/bin/env bash
# The bash completion, driven as bash drives it: COMP_WORDS and COMP_CWORD
# set, the function called, COMPREPLY read back.
set -euo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch secret.key 'report 2026.pdf' report.cod

failed=0
# The words typed so far, the last one being completed; then what must be
# offered, one per line, sorted.
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tessarine
    local got
    got=$(printf '%s\n' ${COMPREPLY[@]+"${COMPREPLY[@]}"} | sort)
    if [ "$got" != "$(printf -- "$want" | sort)" ]; then
        echo "after: $*"
        echo "offered: $got"
        echo "wanted: $(printf -- "$want" | sort)"
        failed=1
    fi
}

expect 'C\nc\nD\nd\n--new-key\n--help\n--version\n' tessarine ''
expect '--new-key\n' tessarine --n
expect 'D\n' tessarine D
expect 'folder\nreport 2026.pdf\nreport.cod\nsecret.key\n' tessarine C ''
expect 'secret.key\n' tessarine C s
expect 'report 2026.pdf\nreport.cod\n' tessarine D secret.key rep
# INPUT and OUTPUT may be -, the key file not.
expect 'folder\nreport 2026.pdf\nreport.cod\nsecret.key\n-\n' tessarine D secret.key ''
expect '-\n' tessarine D secret.key -
expect 'folder\nreport 2026.pdf\nreport.cod\nsecret.key\n-\n' tessarine D secret.key - ''
expect 'report 2026.pdf\nreport.cod\n' tessarine D secret.key report.cod rep
expect 'p\n' tessarine C secret.key report.cod out ''
expect '' tessarine C secret.key report.cod out p ''
# A new key's FILE is a new name: only the folders on the way are offered.
expect 'folder\n' tessarine --new-key ''
expect '16\n64\n256\n1024\n' tessarine --new-key folder/k ''
expect '' tessarine --new-key folder/k 16 ''
expect '' tessarine --help ''

complete -p tessarine | grep -q -- '-F _tessarine tessarine$' || { echo "not registered for tessarine"; failed=1; }
[ "$failed" = 0 ] && echo "completion: modes, files, p, --new-key and its sizes"
exit "$failed"
