#!/usr/bin/env bash
# Checks (or with --fix rewrites) the project's own C++ sources against .clang-format.
set -uo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = "--fix" ] && fix=1
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ $fix -eq 1 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
# clang-format names each file that differs; several files per call, on every core.
differs=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run -Werror 2>&1 |
    grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u)
if [ -n "$differs" ]; then
    printf 'check-format: differs: %s\n' $differs
    echo "check-format: run scripts/check-format.sh --fix"
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
