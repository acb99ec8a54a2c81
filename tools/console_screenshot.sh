#!/usr/bin/env bash
# The README's picture of the viewer on the Linux console, docs/console.png:
# the example on console 1 of the console tests' machine, from QEMU's
# screendump, turned into a PNG by ImageMagick.
#
#   tools/console_screenshot.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TGVIEW_BUILD_DIR:-$top/build}}
cmake --build "$build" --target tgview_console_screenshot console_vm_tests >/dev/null
ctest --test-dir "$build" -R '^vm_image$' >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/vm/tgview_console_screenshot" "$build/tests/vm/machine" "$work/console.ppm"
convert "$work/console.ppm" -strip "$top/docs/console.png"
