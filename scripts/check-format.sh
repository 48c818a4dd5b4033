#!/usr/bin/env bash
# Checks (or with --fix rewrites) the project's own C++ sources against .clang-format.
set -uo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = "--fix" ] && fix=1
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ $fix -eq 1 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=0
for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || { echo "check-format: $f differs (scripts/check-format.sh --fix)"; bad=1; }
done
[ $bad -eq 0 ] && echo "check-format: ${#files[@]} files formatted"
exit $bad
