#!/usr/bin/env bash
# The console's start-up in the console tests' QEMU machine: exec to the
# picture on the screen (read back from the buffer the CRTC scans out, by
# bench/console/console_probe.cpp in the machine), peak resident memory and
# the libraries mapped, for the viewer, the DRM dumb-buffer floor program
# (tests/vm/guest/floor_console.cpp) and fbi, taking turns. Prints a
# Markdown table of ratios to the floor.
#
#   tools/console_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build-bench, RUNS to 15. Needs qemu-system-x86,
# busybox-static, libdrm-dev, libgif-dev and fbi.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TGVIEW_BUILD_DIR:-$top/build-bench}}
runs=${2:-15}
cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_BENCH=ON -DTGVIEW_TESTS=ON >/dev/null
cmake --build "$build" --target tgview tgview_vm_pictures tgview_console_probe tgview_console_bench \
  tgview_floor_console tgview_vt_state tgview_card_holder tgview_default_signals >/dev/null
image=$build/bench/console/machine
guest=$build/tests/vm
"$guest/tgview_vm_pictures" "$image/pictures" "$top/examples/mandelbrot.gif"
# fbi with the fonts it looks for through fontconfig.
"$top/tools/vm_image.sh" "$image" "$top/tests/vm/guest" \
  "$build/tgview" "$guest/tgview_floor_console" "$guest/tgview_vt_state" "$guest/tgview_card_holder" \
  "$guest/tgview_default_signals" "$build/bench/console/tgview_console_probe" "$(command -v fbi)" \
  "$top/examples/mandelbrot.gif" "$image/pictures/mandelbrot.picture=/pictures/mandelbrot.picture" \
  /etc/fonts=/etc/fonts /usr/share/fonts/truetype/dejavu=/usr/share/fonts/truetype/dejavu
"$build/bench/console/tgview_console_bench" "$image" "$runs"
