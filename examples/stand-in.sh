# Shared by the stand-in imaging programs in bin/. A stand-in shows what it
# was asked to do and writes nothing. With VELNOSTA_TRACE naming a file it
# appends its command line to that file; with VELNOSTA_STANDIN_PAUSE=N it
# waits N seconds at the end, so that its output can be read before velnosta
# puts its own screen back.

# stand_in NAME TARGET ARGUMENT...: TARGET says which argument names the
# drive: "last", "second", or "unit" (DCU's "@NAME,unit").
stand_in() {
    name=$1
    target=$2
    shift 2
    if [ -n "${VELNOSTA_TRACE:-}" ]; then
        {
            printf '%s' "$name"
            for argument in "$@"; do printf ' %s' "$argument"; done
            printf '\n'
        } >>"$VELNOSTA_TRACE"
    fi
    printf '%s\n' "$name"
    for argument in "$@"; do printf 'argument: %s\n' "$argument"; done
    case $target in
        unit)
            unit=
            for argument in "$@"; do
                case $argument in
                    @*) unit=${argument##*,} ;;
                esac
            done
            printf 'target unit: %s\n' "$unit"
            ;;
        second)
            printf 'target drive: %s\n' "${2-}"
            ;;
        *)
            drive=
            for argument in "$@"; do drive=$argument; done
            printf 'target drive: %s\n' "$drive"
            ;;
    esac
    case ${VELNOSTA_STANDIN_PAUSE:-} in
        '' | *[!0-9]*) ;;
        *) sleep "$VELNOSTA_STANDIN_PAUSE" ;;
    esac
}
