#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test, the corpus and peer tests included (TGVIEW_PEER_TESTS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
build=${TGVIEW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_WERROR=ON -DTGVIEW_TESTS=ON -DTGVIEW_PEER_TESTS=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
