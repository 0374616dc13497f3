#!/usr/bin/env bash
# The benchmark: builds Vigla, the baseline window and the measuring tools, then measures them side
# by side on a private desktop (tests/e2e/session.sh), prints the table and writes the measured part
# of docs/PERFORMANCE.md. It takes about a quarter of an hour, most of it waiting for real minutes
# to start.
# Needs the packages of scripts/packages.txt, both sections (scripts/test.sh installs them).
# Settings: BENCH_STARTS (15), BENCH_SAMPLES (5 quiet and 5 loaded), BENCH_IDLE_SECONDS (60), BENCH_OUT (the report,
# "-" to print it only), BENCH_KEEP=1 keeps the logs; e.g. a quick check:
#   BENCH_STARTS=2 BENCH_SAMPLES=1 BENCH_IDLE_SECONDS=5 BENCH_OUT=- bash bench/run.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=$root/build-bench
cflags=(-O2 -g -Wall -Wextra -Wpedantic)

missing=()
for tool in cmake ninja cc strip python3 Xvfb openbox xdotool xmessage xprop pactl pulseaudio dbus-daemon; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "bench: missing ${missing[*]}; run scripts/setup.sh first" >&2
    exit 1
fi

echo "bench: building" >&2
"$root/scripts/build.sh" "$root/build" -- vigla
if [[ ! -f "$tools/baseline/CMakeCache.txt" ]]; then
    cmake -S "$root/bench/baseline" -B "$tools/baseline" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$tools/baseline" -j "$(nproc)"
# Static, so that nothing but the exec runs before it reads the clock.
cc -std=c11 "${cflags[@]}" -static -o "$tools/stamp" "$root/bench/stamp.c"
cc -std=gnu11 "${cflags[@]}" -o "$tools/xwatch" "$root/bench/xwatch.c" -lX11
cc -std=gnu11 "${cflags[@]}" -o "$tools/probe" "$root/bench/probe.c" -lX11

BENCH_TOOLS=$tools BENCH_VIGLA_BUILD=$root/build "$root/tests/e2e/session.sh" bash "$root/bench/measure.sh"
