#!/usr/bin/env bash
# Makes docs/screenshot.png: the window of the built tgview showing the
# example picture, on a private Xvfb server with a 1920x1600 screen (so the
# window has its crisp first size, 1600x1200).
#
#   tools/screenshot.sh [BUILD_DIR]      (default: build)
#
# XVFB_DISPLAY=N runs the server on display :N rather than on one Xvfb
# chooses as free.
# Needs the packages xvfb, xdotool, x11-apps and imagemagick
# (tools/setup.sh installs them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
viewer=$build/tgview
picture=$top/examples/mandelbrot.gif
output=$top/docs/screenshot.png
[ -x "$viewer" ] || { echo "no $viewer: build tgview first" >&2; exit 1; }

. "$top/tools/xvfb.sh"
work=$(mktemp -d)
cleanup() {
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb 1920x1600x24
unset SDL_VIDEODRIVER

setsid "$viewer" "$picture" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$viewer_pid" | head -n 1) || {
  echo "the viewer showed no window:" >&2; cat "$work/viewer.log" >&2; exit 1; }
sleep 0.5  # the first frame is presented just after the window is mapped
xwd -silent -id "$window" -out "$work/window.xwd"
xdotool key Escape
wait "$viewer_pid"

mkdir -p "$(dirname "$output")"
convert "xwd:$work/window.xwd" -strip "png:$output"
echo "wrote $output"
