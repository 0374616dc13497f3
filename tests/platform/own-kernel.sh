#!/bin/bash
# Usage: own-kernel.sh COMMAND [ARG...]
# Runs COMMAND as root in a kernel of its own (User-Mode Linux, the machine's files seen through
# hostfs), with VIGLA_OWN_KERNEL=1, for a test that sets the system clock: the machine's own clock
# and its other users are not touched. Exits with COMMAND's status; its output is printed after.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
uml=$(command -v linux.uml || true)
if [ -z "$uml" ]; then
    echo "$0: linux.uml not found (Debian's user-mode-linux, in scripts/packages.txt)" >&2
    exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-uml.XXXXXX")
uml_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup()
{
    if [ -n "$uml_pid" ]; then
        kill "$uml_pid" 2>/dev/null || true
        wait "$uml_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

{
    echo '#!/bin/bash'
    echo 'mount -t proc proc /proc'
    echo 'mount -t tmpfs tmpfs /dev/shm'
    export VIGLA_OWN_KERNEL=1
    declare -px | grep -v -e '^declare -[a-zA-Z]*r' -e ' BASH_' -e ' SHELLOPTS=' || true
    printf 'cd %q\n' "$PWD"
    printf '%q ' "$@"
    printf '>%q 2>&1\n' "$dir/output"
    printf 'echo $? >%q\n' "$dir/status"
    echo 'exec /sbin/poweroff -f'
} >"$dir/init"
chmod 755 "$dir/init"

# The kernel's memory is a file in TMPDIR; its console says nothing of interest.
TMPDIR=$dir "$uml" mem=512M root=/dev/root rootfstype=hostfs rootflags=/ rw quiet \
    init="$dir/init" con0=null,null con=null >"$dir/kernel.log" 2>&1 &
uml_pid=$!
wait "$uml_pid" || true
uml_pid=

[ -f "$dir/output" ] && cat "$dir/output"
if [ ! -s "$dir/status" ]; then
    echo "$0: the kernel did not run the command; its log:" >&2
    cat "$dir/kernel.log" >&2
    exit 1
fi
exit "$(cat "$dir/status")"
