#!/bin/sh
# The program a reminder starts: writes to $VIGLA_E2E_RAN the time it ran by its own clock (the
# program's fake one, inherited with LD_PRELOAD) and by the real one, its argument count, then its
# arguments one a line. Written aside and renamed, so the file is never seen half-written.
out=${VIGLA_E2E_RAN:?}
{
    date +%s.%N
    env -u LD_PRELOAD date +%s.%N
    echo "$#"
    for arg in "$@"; do
        printf '%s\n' "$arg"
    done
} >"$out.part" && mv "$out.part" "$out"
