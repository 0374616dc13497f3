#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/, replays the inputs under fuzz/regressions/<target>/, then
# fuzzes each target for a bounded time on a copy of its seed corpus (the committed corpus is never
# grown). Fails on any crash, sanitizer report or broken property.
#   VIGLA_FUZZ_SECONDS  seconds of fuzzing per target (default 30); the targets run side by side
#   VIGLA_FUZZ_TARGETS  which targets (default: fuzz_datetime fuzz_profile fuzz_mask)
#   VIGLA_ARTIFACTS     where fuzz-stats.txt, the logs and any crash input go (default: artifacts/)
# Ends with "N passed, N failed": per target one check for the replay and one for the fuzzing.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${VIGLA_FUZZ_SECONDS:-30}
read -r -a targets <<<"${VIGLA_FUZZ_TARGETS:-fuzz_datetime fuzz_profile fuzz_mask}"
artifacts=${VIGLA_ARTIFACTS:-$root/artifacts}
build=$root/build-fuzz
out=$artifacts/fuzz
stats=$artifacts/fuzz-stats.txt

passed=0
failed=0
check() { # name, exit status
    if [[ $2 -eq 0 ]]; then
        passed=$((passed + 1))
        echo "ok $1"
    else
        failed=$((failed + 1))
        echo "not ok $1"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    ((failed == 0 && passed > 0))
    exit
}

mkdir -p "$out"
: >"$stats"

# Sanitizer settings meant for the unit tests must not reach the fuzzers.
unset ASAN_OPTIONS LSAN_OPTIONS
export UBSAN_OPTIONS=print_stacktrace=1

command -v clang++-14 >/dev/null || {
    echo "# clang++-14 is not installed" >&2
    check "the fuzz targets build" 1
    finish
}
if ! { (cd "$root" && cmake --preset fuzz -DVIGLA_SRC="$root/src") >"$out/build.log" 2>&1 \
    && cmake --build "$build" -j "$(nproc)" >>"$out/build.log" 2>&1; }; then
    tail -n 30 "$out/build.log" >&2
    check "the fuzz targets build" 1
    finish
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-fuzz.XXXXXX") || exit 1
pids=()
# shellcheck disable=SC2317 # runs from the trap
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# The report of a fault: the broken property with its texts, or the sanitizer's summary.
report() {
    awk '/PROPERTY VIOLATED/ { on = 1 }
         /ERROR: libFuzzer: deadly signal/ { on = 0; next }
         /runtime error|ERROR: [A-Za-z]*Sanitizer|ERROR: libFuzzer|^SUMMARY: [A-Za-z]*Sanitizer/ { print; next }
         on { print }' "$1" | head -n 30 >&2
}

max_len() {
    case $1 in
    fuzz_profile) echo 1024 ;;
    *) echo 256 ;;
    esac
}

# Replays first: a fault found before must stay fixed whatever this run's luck.
for t in "${targets[@]}"; do
    inputs=("$root/fuzz/regressions/$t"/*)
    [[ -e "${inputs[0]}" ]] || continue
    "$build/$t" "${inputs[@]}" >"$out/$t-regressions.log" 2>&1
    rc=$?
    ((rc == 0)) || report "$out/$t-regressions.log"
    check "$t replays its ${#inputs[@]} regression input(s)" $rc
done

for t in "${targets[@]}"; do
    mkdir -p "$work/$t"
    cp "$root/fuzz/corpus/$t"/* "$work/$t"/
    dict=()
    [[ -f "$root/fuzz/dict/$t.dict" ]] && dict=(-dict="$root/fuzz/dict/$t.dict")
    (
        start=${EPOCHREALTIME/[.,]/}
        "$build/$t" -max_total_time="$seconds" -timeout=25 -max_len="$(max_len "$t")" -print_final_stats=1 \
            "${dict[@]}" -artifact_prefix="$out/$t-" "$work/$t" >"$out/$t.log" 2>&1
        rc=$?
        echo $((${EPOCHREALTIME/[.,]/} - start)) >"$work/$t.elapsed"
        exit $rc
    ) &
    pids+=($!)
done

for i in "${!targets[@]}"; do
    t=${targets[$i]}
    wait "${pids[$i]}"
    rc=$?
    log=$out/$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    if [[ -z "$secs" ]]; then
        elapsed=$(cat "$work/$t.elapsed" 2>/dev/null || echo 0)
        secs=$(awk -v us="$elapsed" 'BEGIN { printf "%.1f", us / 1e6 }')
    fi
    if ((rc == 0)); then
        outcome="no crash"
    else
        reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        outcome="FAILED (exit $rc${reproducer:+, input saved as $reproducer})"
        report "$log"
    fi
    line="$t: ${runs:-0} executions in ${secs} s, $outcome"
    echo "$line" | tee -a "$stats"
    check "$t fuzzed for ${seconds} s without a fault" $rc
done

finish
