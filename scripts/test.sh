#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and window tests twice (plain, then with the address
# and undefined-behaviour sanitizers), then the end-to-end tests on a real X server and sound server.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" || exit 1

passed=0
failed=0
tally() { # name, exit status
    if [[ $2 -eq 0 ]]; then
        passed=$((passed + 1))
        echo "== PASS $1"
    else
        failed=$((failed + 1))
        echo "== FAIL $1"
    fi
}

ctest_in() { # build dir
    local out rc
    out=$(cd "$1" && ctest --output-on-failure -j "$(nproc)" 2>&1)
    rc=$?
    echo "$out"
    local total bad
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' <<<"$out" | tail -1)
    bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' <<<"$out" | tail -1)
    passed=$((passed + ${total:-0} - ${bad:-0}))
    failed=$((failed + ${bad:-0}))
    [[ -n "$total" ]] || failed=$((failed + 1))
    return $rc
}

echo "== build"
if "$root/scripts/build.sh" "$root/build"; then
    ctest_in "$root/build"
else
    tally "build" 1
fi

echo "== sanitizer build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
if "$root/scripts/build.sh" "$root/build-asan" -DVIGLA_SANITIZE=ON; then
    ctest_in "$root/build-asan"
else
    tally "sanitizer build" 1
fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

for t in "$root"/tests/e2e/test_*.sh; do
    [[ -e "$t" ]] || continue
    echo "== $(basename "$t")"
    "$root/tests/e2e/session.sh" bash "$t"
    tally "$(basename "$t" .sh)" $?
done

echo "== summary"
echo "${passed} passed, ${failed} failed"
[[ $failed -eq 0 ]]
