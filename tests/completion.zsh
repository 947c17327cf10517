# The zsh completion, driven as zsh drives it: an interactive zsh on a
# pseudo-terminal, with the completion found through its fpath, is typed a
# line and a Tab; the words the completion offered are written to a file.
# Skipped (77) where zsh has no zpty module.
zmodload zsh/zpty 2>/dev/null || { print "zsh has no zpty module"; exit 77; }
setopt err_exit no_unset
completion=${1:A}
work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT
mkdir $work/functions $work/files
cp $completion $work/functions/_tessarine
cd $work/files
mkdir folder
touch secret.key 'report 2026.pdf' report.cod

# Every word a call of compadd offered is recorded, except in calls that
# only ask (-O, -A, -D), which _files makes on its way. Tab completes,
# writes what was offered, then runs a line whose output says it is done.
zpty -b shell env TERM=vt100 zsh -f -i
zpty -w shell 'unsetopt prompt_cr prompt_sp; PS1=; fpath=(../functions $fpath); autoload -Uz compinit; compinit -u -D'
zpty -w shell 'compadd() { local -a got; (( ${@[(I)-[OAD]]} )) || { builtin compadd -O got "$@"; offered+=($got) }; builtin compadd "$@" }'
zpty -w shell 'record() { offered=(); _main_complete; print -rl -- ${(ou)offered} >| offered }'
zpty -w shell 'zle -C record-completion complete-word record'
zpty -w shell 'complete-then-done() { zle record-completion; BUFFER="print done\$((1+1))"; zle accept-line }'
zpty -w shell 'zle -N complete-then-done; bindkey "^I" complete-then-done'

failed=0
# The line typed before the Tab; then what must be offered, one per line,
# sorted as zsh sorts.
expect() {
    local typed=$1 want=$2 got
    rm -f offered
    zpty -w -n shell "$typed"$'\t'
    zpty -r -m shell got '*done2*' >/dev/null
    got=$(<offered)
    if [[ $got != ${want%$'\n'} ]]; then
        print -r -- "after: $typed"
        print -r -- "offered: ${(f)got}"
        print -r -- "wanted: ${(f)want}"
        failed=1
    fi
}
lines() { print -rl -- ${(o)@} }

expect 'tessarine ' "$(lines C c D d --new-key --help --version)"
expect 'tessarine --n' "$(lines --new-key)"
expect 'tessarine D' "$(lines D)"
# Words are offered as they are inserted, quoted for the shell.
expect 'tessarine C ' "$(lines folder 'report\ 2026.pdf' report.cod secret.key)"
expect 'tessarine C s' "$(lines secret.key)"
expect 'tessarine D secret.key rep' "$(lines 'report\ 2026.pdf' report.cod)"
# INPUT and OUTPUT may be -, the key file not.
expect 'tessarine D secret.key ' "$(lines - folder 'report\ 2026.pdf' report.cod secret.key)"
expect 'tessarine D secret.key - ' "$(lines - folder 'report\ 2026.pdf' report.cod secret.key)"
expect 'tessarine D secret.key report.cod rep' "$(lines 'report\ 2026.pdf' report.cod)"
expect 'tessarine C secret.key report.cod out ' "$(lines p)"
expect 'tessarine C secret.key report.cod out p ' ''
# A new key's FILE is a new name: only the folders on the way are offered.
expect 'tessarine --new-key ' "$(lines folder)"
expect 'tessarine --new-key folder/k ' "$(lines 16 64 256 1024)"
expect 'tessarine --new-key folder/k 16 ' ''
expect 'tessarine --help ' ''

(( failed == 0 )) && print "zsh completion: modes, files, p, --new-key and its sizes"
exit $failed
