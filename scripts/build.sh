#!/usr/bin/env bash
# Configures (once) and builds incrementally. Usage: build.sh DIR [cmake options...] [-- targets...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
shift
opts=()
while (($#)) && [[ "$1" != "--" ]]; do
    opts+=("$1")
    shift
done
[[ "${1:-}" == "--" ]] && shift
targets=("$@")

if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}"
fi
args=()
for t in "${targets[@]}"; do args+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${args[@]}"
