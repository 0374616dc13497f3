# shellcheck shell=bash
# shellcheck disable=SC2154 # work and logs are the sourcing script's, _e2e_root is lib.sh's
# What the tests of a firing share: a clock the test moves and a notification server of its own.
# Source it after lib.sh, once $work (the test's folder) and $logs (its logs) are set.
#   stop_pid VAR         stops the background job whose pid the variable VAR holds, and empties VAR
#   stop_vigla           stops the program whose pid $vpid holds (killed if it ignores SIGTERM for
#                        10 s), removes its faketime segment, and empties vpid
#   set_clock T          moves the clock of the programs started with $faketime_lib and
#                        FAKETIME_TIMESTAMP_FILE=$clock_file to the moment T (seconds since the
#                        epoch, fractions allowed); fake_now prints that clock's present moment
#   notifyd_start        starts notifyd.py (its pid in $notifyd_pid) recording to $record, and
#                        waits until it owns the notification service
#   notices CALL         the recorded calls of that name, one JSON object a line; notice_count CALL
#                        how many

# shellcheck disable=SC2034 # used by the sourcing script
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1

stop_pid() {
    local pid=${!1}
    [[ -n "$pid" ]] || return 0
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    printf -v "$1" '%s' ''
}

stop_vigla() {
    [[ -n "${vpid:-}" ]] || return 0
    kill "$vpid" 2>/dev/null
    wait_exit "$vpid" 10 >/dev/null 2>&1 || kill -KILL "$vpid" 2>/dev/null
    rm -f "/dev/shm/faketime_shm_$vpid" "/dev/shm/sem.faketime_sem_$vpid"
    vpid=
}

# The offset lives in a file libfaketime reads at every call, so the test can jump the clock as a
# suspended machine would; the started program's other processes read the same file.
clock_file="$work/faketime"
offset=0
set_clock() {
    offset=$(awk -v t="$1" -v n="$EPOCHREALTIME" 'BEGIN { printf "%d", t - n }')
    echo "+$offset" >"$clock_file.new" && mv "$clock_file.new" "$clock_file"
}
fake_now() { awk -v o="$offset" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t + o }'; }

record="$work/notices.jsonl"
notifyd_pid=
notifyd_start() {
    : >"$record"
    /usr/bin/python3 "$_e2e_root/tests/e2e/notifyd.py" "$record" >"$work/notifyd.out" 2>"$logs/notifyd.log" &
    notifyd_pid=$!
    wait_until 20 grep -qx ready "$work/notifyd.out"
}
notices() { grep "\"call\": \"$1\"" "$record"; }
notice_count() { notices "$1" | wc -l; }
