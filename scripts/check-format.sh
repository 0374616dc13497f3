#!/usr/bin/env bash
# Every C and C++ source of the repository is formatted as .clang-format says; lists the ones that
# are not and fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
format=$(command -v clang-format-14 || command -v clang-format) || {
    echo "clang-format is not installed" >&2
    exit 1
}
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
((${#files[@]})) || { echo "no sources found" >&2; exit 1; }
bad=0
for f in "${files[@]}"; do
    [[ -e "$f" ]] || continue
    if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i $f)"
        bad=1
    fi
done
echo "${#files[@]} sources checked"
exit "$bad"
