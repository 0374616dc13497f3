#!/usr/bin/env bash
# The program, started on a real desktop, maps its window titled "Vigla" in the normal state, and
# its "Esci" button (Alt+E) ends it with status 0. Run it inside session.sh.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

check "the program is built" test -x "$vigla" || {
    finish
    exit 1
}

QT_QPA_PLATFORM=xcb "$vigla" >"$VIGLA_ARTIFACTS/vigla-window.log" 2>&1 &
pid=$!

wid=$(wait_for_window Vigla 30)
check "a window titled Vigla maps" test -n "$wid"
screenshot "$VIGLA_ARTIFACTS/vigla-window.png" || echo "# could not save the screenshot" >&2
if [[ -z "$wid" ]]; then
    echo "# the program's output is in $VIGLA_ARTIFACTS/vigla-window.log" >&2
    finish
    exit 1
fi
check "its WM_STATE is Normal" test "$(wm_state "$wid")" == Normal

# Keys go to whichever window has the focus: none is pressed unless it is this one.
check "it can be made the active window" activate_window "$wid" 10 || {
    finish
    exit 1
}
quit_by_esci pid 10

finish
