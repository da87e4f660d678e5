#!/bin/bash
# Formatting and clang-tidy over the tracked sources, with the compile commands of the README's
# build (configured earlier by .ci/run).
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/check-style.sh build
# The layer rules of doc/ARCHITECTURE.md, read from the includes (no build needed).
./scripts/check-layers.sh
