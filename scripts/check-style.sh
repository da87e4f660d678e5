#!/bin/bash
# Fails on any difference from .clang-format and on any clang-tidy finding (.clang-tidy) in the
# tracked C and C++ files. clang-tidy reads the compile commands of a build folder, configured
# here when it has none yet, and runs over every file in them in parallel; the headers of the
# tree are checked through the files that include them.
#   scripts/check-style.sh [BUILD_DIR]     (default: build)
# Environment: JOBS (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
echo "clang-format: ${#files[@]} files"
# A failed git in the process substitution leaves the list empty, and clang-format would then
# check nothing and pass.
if [ "${#files[@]}" -eq 0 ]; then
    echo "clang-format: no tracked C or C++ files found (is git installed?)" >&2
    exit 1
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "clang-format: the files above differ from .clang-format; run clang-format -i on them" >&2
    exit 1
fi

if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" >/dev/null
fi
count=$(grep -c '"file"' "$build/compile_commands.json")
echo "clang-tidy: $count translation units, $jobs at a time"
if ! run-clang-tidy-14 -p "$build" -j "$jobs" -quiet >"$build/clang-tidy.log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error):' | sort -u >&2 ||
        cat "$build/clang-tidy.log" >&2
    echo "clang-tidy: findings above (full output in $build/clang-tidy.log)" >&2
    exit 1
fi
echo "style: clean"
