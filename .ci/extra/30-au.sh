#!/bin/bash
# The Audio Unit component under ThreadSanitizer (render racing control calls, instances opened
# from many threads), then a bounded libFuzzer run over property values, saved state and
# parameter events, from the committed corpus. Fails on any test failure, crash or report.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

echo "-- Audio Unit tests under ThreadSanitizer"
cmake -S . -B build-au-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRELL_SANITIZE=thread \
    -DVRELL_BUILD_BENCH=OFF
cmake --build build-au-tsan --target shell_tests audiounit_tests -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-au-tsan --output-on-failure -j"$jobs" -R '^(Component|Base)'

echo "-- fuzzing the component for ${VRELL_FUZZ_SECONDS:-60} s"
cmake -S . -B build-au-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRELL_SANITIZE=address,undefined -DVRELL_FUZZ=ON \
    -DVRELL_BUILD_BENCH=OFF
cmake --build build-au-fuzz --target vrell_fuzz_component -j"$jobs"
# Work on a copy of the corpus; crash inputs stay in the build tree for a look afterwards.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work"/
mkdir -p build-au-fuzz/artifacts
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-au-fuzz/fuzz/vrell_fuzz_component -max_total_time="${VRELL_FUZZ_SECONDS:-60}" \
    -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-au-fuzz/artifacts/ "$work"
