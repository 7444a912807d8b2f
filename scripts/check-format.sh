#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted as .clang-format
# says; names the files that are not. With --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh test installs it)" >&2
    exit 1
fi
mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
if [ "${1:-}" = "--fix" ]; then
    "$format" -i "${files[@]}"
    exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}" 2>/dev/null; then
    echo "check-format: these files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
    for f in "${files[@]}"; do
        "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
    done
    exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
