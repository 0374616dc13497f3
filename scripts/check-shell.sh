#!/usr/bin/env bash
# Every shell script of the repository passes shellcheck.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
command -v shellcheck >/dev/null || {
    echo "shellcheck is not installed" >&2
    exit 1
}
mapfile -t files < <(git ls-files '*.sh' .ci/run)
((${#files[@]})) || { echo "no scripts found" >&2; exit 1; }
existing=()
for f in "${files[@]}"; do [[ -e "$f" ]] && existing+=("$f"); done
shellcheck -x -P SCRIPTDIR --severity=style "${existing[@]}"
status=$?
echo "${#existing[@]} scripts checked"
exit "$status"
