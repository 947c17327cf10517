# bash completion for tessarine: tessarine MODE KEYFILE INPUT OUTPUT [p],
# or tessarine --new-key FILE [SIZE], or --help, or --version alone.

_tessarine()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W 'C c D d --new-key --help --version' -- "$cur")
        return 0
    fi
    case ${COMP_WORDS[1]} in
    --new-key)
        # FILE is a new name; the folders on the way to it are offered.
        if [ "$COMP_CWORD" -eq 2 ]; then
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        elif [ "$COMP_CWORD" -eq 3 ]; then
            mapfile -t COMPREPLY < <(compgen -W '16 64 256 1024' -- "$cur")
        fi
        ;;
    --help | --version | -h | -V) ;;
    *)
        if [ "$COMP_CWORD" -le 4 ]; then
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            # INPUT and OUTPUT may be -: standard input, standard output.
            if [ "$COMP_CWORD" -ge 3 ] && { [ -z "$cur" ] || [ "$cur" = - ]; }; then
                COMPREPLY+=(-)
            fi
        elif [ "$COMP_CWORD" -eq 5 ]; then
            mapfile -t COMPREPLY < <(compgen -W 'p' -- "$cur")
        fi
        ;;
    esac
    return 0
}
complete -F _tessarine tessarine
