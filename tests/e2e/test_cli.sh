#!/usr/bin/env bash
# --version and --help: each prints its text on standard output and exits 0 at once, with no display
# to open a window on (DISPLAY and WAYLAND_DISPLAY unset), wherever it stands on the command line.
# Run it inside session.sh. VIGLA_BIN overrides the program (default: build/vigla); VIGLA_VERSION the
# version expected (default: the build directory's project version).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
version=${VIGLA_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${VIGLA_BUILD_DIR:-$root/build}/CMakeCache.txt" 2>/dev/null)}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

check "the program is there" test -x "$vigla" || {
    finish
    exit 1
}
check "the expected version is known" test -n "$version"

# run ARGS...: the program without a display; status in $status, output in out and err.
run() {
    # In a subshell that waits, so that its word on a program killed by a signal lands in err too.
    (
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$vigla" "$@" >"$work/out"
        exit
    ) 2>"$work/err"
    status=$?
}

# Without an option the program needs a display: it says so in one Italian line and exits 1, with
# no core and none of the toolkit's English.
ulimit -c unlimited 2>/dev/null
run
echo "# without a display: status $status, stderr: $(head -c 300 "$work/err")"
check "without an option and without a display it exits with status 1 (got $status)" test "$status" -eq 1
check "... saying so in one line on stderr" test "$(wc -l <"$work/err")" -eq 1 -a "$(wc -c <"$work/err")" -gt 20
check "... in Italian" grep -q "schermo" "$work/err"
check "... without the toolkit's words" not grep -qi "qt\|platform plugin\|reinstall" "$work/err"
check "... and leaves no core" not compgen -G "$work/core*"
check "... and nothing on stdout" test ! -s "$work/out"

for args in "--version" "VIGLA.INI -x --version" "--version --help"; do
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    check "'vigla $args' exits with status 0 (got $status)" test "$status" -eq 0
    check "'vigla $args' prints 'vigla $version'" test "$(cat "$work/out")" == "vigla $version"
    check "'vigla $args' prints nothing on standard error" not test -s "$work/err"
done

for args in "--help" "-x --help --version"; do
    # shellcheck disable=SC2086
    run $args
    check "'vigla $args' exits with status 0 (got $status)" test "$status" -eq 0
    check "'vigla $args' prints a usage line" grep -q '^Uso: vigla ' "$work/out"
    for option in --help --version; do
        check "'vigla $args' names $option" grep -q -- "$option" "$work/out"
    done
    check "'vigla $args' prints nothing on standard error" not test -s "$work/err"
done

check "neither writes a settings file" not test -e "$work/VIGLA.INI"

finish
