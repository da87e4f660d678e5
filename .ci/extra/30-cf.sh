#!/bin/bash
# Fuzz the property-list reader for a bounded time with libFuzzer (clang-14): any crash,
# sanitizer report, leak or failed round trip fails CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=clang-14 CXX=clang++-14 cmake -S . -B build-cf-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVRELL_BUILD_BENCH=OFF
cmake --build build-cf-fuzz --target cf_plist_fuzz -j"$(nproc)"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/platform/corefoundation/fuzz/corpus/* "$corpus"/
fuzzer=$(find build-cf-fuzz -name cf_plist_fuzz -type f -executable | head -n1)
"$fuzzer" -max_total_time=60 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict=tests/platform/corefoundation/fuzz/plist.dict "$corpus"
