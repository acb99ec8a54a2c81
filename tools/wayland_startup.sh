#!/usr/bin/env bash
# The Wayland window's start-up: from exec to the picture on the
# compositor, the peak resident memory and the libraries mapped, the median
# and spread of RUNS runs (default 20, after one run not counted) on a
# private sway (headless backend, pixman renderer, one 1920x1600 output
# of scale SCALE, default 1) with only WAYLAND_DISPLAY set, so that the
# window is 1600x1200 (at scale 2, 800x600 in a 1600x1200 buffer).
#
# "Picture" is sway's IPC window event "new": sway maps a window when its
# first buffer is committed, and the viewer's first buffer holds the whole
# picture. Peak memory is the kernel's high-water mark of the viewer's
# resident set (VmHWM) read while the picture is shown; the libraries are
# the shared objects mapped then. sway refuses to run as root: as root the
# compositor runs as the user tgview-wayland (made where it does not exist).
#
#   tools/wayland_startup.sh [BUILD_DIR]      (default: build)
#
# Needs sway, swaymsg and wtype.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${RUNS:-20}
scale=${SCALE:-1}
picture=$top/examples/mandelbrot.gif
viewer=$build/tgview
cmake --build "$build" --target tgview >/dev/null

runtime=$(mktemp -d)
user=$(id -un)
if [ "$(id -u)" = 0 ]; then
  user=tgview-wayland
  id "$user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
  chown "$user:" "$runtime"
fi
chmod 700 "$runtime"
cat >"$runtime/config" <<EOF
xwayland disable
output HEADLESS-1 mode 1920x1600 scale $scale
default_border none
default_floating_border none
for_window [app_id="tgview"] floating enable, move position 0 0
EOF
chmod 644 "$runtime/config"

server= keyboard=
cleanup() {
  [ -n "$keyboard" ] && kill "$keyboard" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway --config "$runtime/config" >"$runtime/sway.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  socket=$(cd "$runtime" && ls wayland-? 2>/dev/null | head -1) || true
  ipc=$(cd "$runtime" && ls sway-ipc.*.sock 2>/dev/null | head -1) || true
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  sleep 0.05
done
[ -n "$socket" ] && [ -n "$ipc" ] || { echo "sway did not start:"; cat "$runtime/sway.log"; exit 1; }
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket SWAYSOCK=$runtime/$ipc
unset DISPLAY
# The headless backend has no keyboard; one held in the seat lets the
# viewer open its window (and takes the key that ends each run).
wtype -s 3600000 &
keyboard=$!
until swaymsg -t get_seats | grep -q '"capabilities": [1-9]'; do sleep 0.05; done

coproc EVENTS { swaymsg -r -m -t subscribe '["window"]' 2>/dev/null; }

times=() peaks=() counts=()
for run in $(seq 0 "$runs"); do
  start=$EPOCHREALTIME
  "$viewer" "$picture" >/dev/null &
  pid=$!
  while read -r -u "${EVENTS[0]}" event; do
    [[ $event == *'"change":"new"'* || $event == *'"change": "new"'* ]] && break
  done
  shown=$EPOCHREALTIME
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  count=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
  if [ "$run" = 0 ]; then
    awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u >"$runtime/libraries"
  else
    times+=("$(awk -v a="$start" -v b="$shown" 'BEGIN {printf "%.2f", (b - a) * 1000}')")
    peaks+=("$peak")
    counts+=("$count")
  fi
  wtype a
  wait "$pid"
done

summary() {  # the median, minimum and maximum of the arguments
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f to %.2f)", m, v[1], v[NR]}'
}
echo "tgview on sway, 1920x1600 output of scale $scale, $runs runs: median (min to max)"
echo "  exec to picture: $(summary "${times[@]}") ms"
echo "  peak resident:   $(summary "${peaks[@]}") KiB"
echo "  libraries:       $(summary "${counts[@]}")"
echo "  mapped at the first run:"
sed 's/^/    /' "$runtime/libraries"
