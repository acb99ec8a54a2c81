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

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to a pipe.
mkfifo "$work/display"
exec 3<>"$work/display"
Xvfb ${XVFB_DISPLAY:+":$XVFB_DISPLAY"} -displayfd 3 -screen 0 1920x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
server=$!
read -r -t 10 number <&3 || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
exec 3<&-
export DISPLAY=":$number"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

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
