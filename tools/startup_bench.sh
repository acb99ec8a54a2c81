#!/usr/bin/env bash
# The window's start-up: from exec to the window mapped and to its picture
# drawn, and the peak resident memory, for tgview, for a bare SDL2 program
# drawing through its window's surface (bench/startup/bare_window.cpp) and
# for feh where installed, each the median of RUNS runs (default 10, after
# one run not counted) on a private Xvfb server with a 1920x1600 screen, so
# that tgview's window is 1600x1200 and the others are made as large. The
# times come from the X server's events (bench/startup/startup_probe.cpp):
# MapNotify, and the first damage report over the whole window.
#
#   tools/startup_bench.sh [BUILD_DIR]      (default: build-startup)
#
# XVFB_DISPLAY=N runs the server on display :N rather than on one
# Xvfb chooses as free. Needs xvfb, libxdamage-dev and (for its row) feh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-startup}
runs=${RUNS:-10}
picture=$top/examples/mandelbrot.gif

cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_BENCH=ON >/dev/null
cmake --build "$build" --target tgview tgview_bare_window tgview_startup_probe >/dev/null
probe=$build/bench/startup/tgview_startup_probe

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
exec 3<>"$work/display"
Xvfb ${XVFB_DISPLAY:+":$XVFB_DISPLAY"} -displayfd 3 -screen 0 1920x1600x24 -nolisten tcp \
  >"$work/xvfb.log" 2>&1 &
server=$!
read -r -t 10 number <&3 || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
exec 3<&-
export DISPLAY=":$number"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One row of the table: NAME, then the program and its arguments.
measure() {
  local name=$1; shift
  "$probe" "$@" >/dev/null
  : >"$work/runs"
  for _ in $(seq "$runs"); do "$probe" "$@" >>"$work/runs"; done
  printf '| %s | %.1f | %.1f | %.1f |\n' "$name" "$(cut -d' ' -f1 "$work/runs" | median)" \
    "$(cut -d' ' -f2 "$work/runs" | median)" "$(cut -d' ' -f3 "$work/runs" | median | awk '{ print $1 / 1024 }')"
}

echo "| program | exec to window mapped (ms) | exec to picture drawn (ms) | peak resident memory (MiB) |"
echo "| --- | ---: | ---: | ---: |"
measure "tgview, 1600x1200" "$build/tgview" "$picture"
measure "bare SDL2 window surface, 1600x1200" "$build/bench/startup/tgview_bare_window"
if command -v feh >/dev/null; then
  measure "feh, 1600x1200 (-g 1600x1200 -Z)" feh -g 1600x1200 -Z "$picture"
  measure "feh, 320x200" feh "$picture"
fi
