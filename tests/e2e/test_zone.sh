#!/usr/bin/env bash
# The system's time zone changed while the program runs, as the desktop's clock settings do it:
# the clock panel follows within a couple of ticks. The program runs in a mount namespace of its
# own, with TZ unset, over a copy of Rome's zone bind-mounted on /etc/localtime; then Tokyo's is
# bind-mounted over it in that namespace (a new file, as a new link is). Needs root for the
# namespace; skipped, saying why, where there is none. Run it inside session.sh.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
pid=
cleanup() {
    if [[ -n "$pid" ]]; then
        kill "$pid" 2>/dev/null
        wait_exit "$pid" 10 >/dev/null 2>&1 || kill -KILL "$pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

give_up() {
    finish
    exit 1
}

check "the program is built" test -x "$vigla" || give_up
cp /usr/share/zoneinfo/Europe/Rome "$work/rome"
cp /usr/share/zoneinfo/Asia/Tokyo "$work/tokyo"
if ! unshare -m --propagation private true 2>/dev/null; then
    echo "# skipped: no mount namespace can be made here (needs root with CAP_SYS_ADMIN)"
    exit 0
fi

# exec: the program keeps the shell's pid, which is the namespace's to enter.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -m --propagation private sh -c 'mount --bind "$1" /etc/localtime && shift && exec env -u TZ "$@"' \
    sh "$work/rome" env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$vigla" >"$VIGLA_ARTIFACTS/vigla-zone.log" 2>&1 &
pid=$!

wid=$(wait_for_window Vigla 20)
check "the window maps" test -n "$wid" || {
    echo "# the program's output is in $VIGLA_ARTIFACTS/vigla-zone.log" >&2
    give_up
}
a11y() { /usr/bin/python3 "$root/tests/e2e/a11y.py" "$pid" "$@"; }
check "the accessibility tree shows the program" a11y wait 20 || give_up
check "TZ is unset in the program" not grep -qz '^TZ=' "/proc/$pid/environ"

# clock_in ZONE: the panel shows the present second in ZONE (or the second before: the panel is
# written at the tick, a little after the second has begun).
moment() { TZ=$1 date -d "@$2" '+%d/%m/%y %-H.%M.%S'; }
clock_in() {
    local before after s
    before=$EPOCHSECONDS
    last=$(a11y text label Orologio) || return 1
    after=$EPOCHSECONDS
    for ((s = before - 1; s <= after; s++)); do
        [[ "$last" == "$(moment "$1" "$s")" ]] && return 0
    done
    return 1
}
reported() { echo "# the clock reads \"$last\"; it is $(moment "$1" "$EPOCHSECONDS") in $1" >&2; }

check "the clock shows Rome's time" wait_until 10 clock_in Europe/Rome || reported Europe/Rome
nsenter -t "$pid" -m mount --bind "$work/tokyo" /etc/localtime
swapped=$EPOCHREALTIME
if check "after the zone became Tokyo's, the clock shows Tokyo's time" wait_until 10 clock_in Asia/Tokyo; then
    echo "# seen $(awk -v a="$EPOCHREALTIME" -v b="$swapped" 'BEGIN { printf "%.2f", a - b }') s after the swap"
else
    reported Asia/Tokyo
fi

check "the window is active for Esci" activate_window "$wid" 20
quit_by_esci pid 20

finish
