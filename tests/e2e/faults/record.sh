#!/bin/bash
# Started by the program when a reminder fires. Appends "RUN FAKE-EPOCH FAKE-DATE FAKE-TIME" to
# $VIGLA_RECORD_DIR/runs (RUN counts from 1) and leaves its arguments, each ended by a NUL, in
# $VIGLA_RECORD_DIR/args.RUN. Its clock is the program's: it inherits the fake one.
set -u
dir=${VIGLA_RECORD_DIR:?}
exec 9>>"$dir/runs.lock"
flock 9
n=1
[[ -f "$dir/runs" ]] && n=$(($(wc -l <"$dir/runs") + 1))
printf '%s\0' "$@" >"$dir/args.$n"
printf '%d %s\n' "$n" "$(date '+%s.%N %F %T')" >>"$dir/runs"
