#!/bin/bash
# The engine's benchmark must build and print its table (figures from CI are not meaningful,
# only that every case runs). A few seconds on a 2-core machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench="${VRELL_BUILD_DIR:-build}/bench/vrell_bench"
if [ -x "$bench" ]; then
    "$bench" --benchmark_min_time=0.01 | tail -n 11
else
    echo "vrell_bench not built (VRELL_BUILD_BENCH=OFF?)"
    exit 1
fi
