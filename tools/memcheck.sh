#!/usr/bin/env bash
# valgrind memcheck over the damaged-file table: every damaged file, every
# cut of the valid files and every recorded fuzzer finding, with no memory
# error and no leak.
#
#   tools/memcheck.sh [gtest options...]
#
# Builds the tests without sanitizers (valgrind does the checking) in
# build-memcheck, or $TGVIEW_MEMCHECK_BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TGVIEW_MEMCHECK_BUILD_DIR:-$top/build-memcheck}
cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_WERROR=ON >/dev/null
cmake --build "$build" --target damaged_tests >/dev/null
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --track-fds=no --num-callers=30 \
  "$build/tests/reader/damaged_tests" --gtest_brief=1 "$@"
