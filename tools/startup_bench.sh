#!/usr/bin/env bash
# The viewer's start-up against the floor: for each viewer given, for the
# floor programs (bench/startup: an Xlib window drawn in 40-row strips, and
# one drawn from a single MIT-SHM image) and for feh -Z where installed,
# exec to picture drawn, peak resident memory and the shared libraries
# mapped while shown. Windows of 1600x1200 (on a 1920x1600 screen) and
# 3200x2400 (on 3840x2600), each with no window manager and under openbox
# where installed, on a private Xvfb server started with -noreset. Each
# figure is the median of RUNS runs (default 20, the programs taking turns
# run by run) after one run not counted, in which the window is read back
# and must show the picture. Then the terminal: exec to the picture's first
# byte in a tmux pane, and the libraries mapped there; and where xterm is
# installed, the same in xterm as a VT340 (sixels) at 100x40, outside tmux
# and in a tmux pane with allow-passthrough on, a fresh xterm (and tmux)
# for each run, since xterm answers later with every picture it has shown.
#
#   tools/startup_bench.sh [BUILD_DIR] [NAME=VIEWER...]
#
# BUILD_DIR (default: build-startup) is where the probe and the floor are
# built; the viewers default to the tgview built there. The times come
# from the X server's damage reports (bench/startup/startup_probe.cpp): the
# last report after which the window no longer changes. On Wayland, where
# sway is installed: each viewer, weston-simple-shm (weston's smallest
# client, one 250x250 shared-memory buffer) and weston-simple-damage at the
# viewer's 1600x1200 in turns on sway's headless backend with the pixman
# renderer, one 1920x1600 output of scale SCALE (default 1), exec to the
# first buffer committed (sway maps the window then:
# bench/startup/wayland_probe.cpp), as ratios to the two weston clients'
# medians. PIN=A,B runs the X server and the compositor on CPU A and the
# programs on CPU B. XVFB_DISPLAY=N runs the X server on display :N.
# ONLY=window (X11 and Wayland), ONLY=wayland, ONLY=terminal (the tmux
# pane) or ONLY=passthrough (xterm, in and outside tmux) measures only
# that. Prints Markdown tables. Needs xvfb, libxdamage-dev, libxext-dev,
# libgif-dev and tmux, and openbox, feh, sway (with swaymsg and wtype),
# weston and xterm for their rows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-startup}
[ $# -gt 0 ] && shift
runs=${RUNS:-20}
gif=$top/examples/mandelbrot.gif

cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_BENCH=ON >/dev/null
cmake --build "$build" --target tgview tgview_floor_window tgview_floor_window_shm tgview_startup_probe \
  tgview_terminal_probe tgview_wayland_probe >/dev/null
startup=$build/bench/startup
viewers=("$@")
[ ${#viewers[@]} -gt 0 ] || viewers=("tgview=$build/tgview")

. "$top/tools/xvfb.sh"
. "$top/tools/sway.sh"
work=$(mktemp -d)
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  stop_xvfb
  stop_sway
  tmux -L "tgview-startup-$$" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$startup/tgview_startup_probe" --palette-picture "$gif" "$work/picture"
PIN=${PIN:-}
# Runs a command on the CPU given, where PIN is set.
on_cpu() { if [ -n "$PIN" ]; then taskset -c "$1" "${@:2}"; else "${@:2}"; fi; }

# The programs of one window size, one a line: NAME, a tab, the probe's
# options and the command.
programs() {
  local width=$1 height=$2 viewer
  for viewer in "${viewers[@]}"; do
    printf '%s\t%s %s\n' "${viewer%%=*}" "${viewer#*=}" "$gif"
  done
  printf 'Xlib floor, 40-row strips\t%s %s %s %s\n' "$startup/tgview_floor_window" "$work/picture" "$width" "$height"
  printf 'Xlib floor, one MIT-SHM image\t%s %s %s %s\n' "$startup/tgview_floor_window_shm" "$work/picture" "$width" "$height"
  if command -v feh >/dev/null; then
    # feh keeps the pixels square (8:5) and scales smoothly.
    printf 'feh -Z\t--aspect 8:5 --tolerance 8 --allowed 0.1 feh -g %sx%s -Z %s\n' "$width" "$height" "$gif"
  fi
}

# Runs every program RUNS times in turns, after one checked run each; the
# probe's lines in $work/NUMBER.runs, the program's number its line's.
measure_all() {
  local label=$1 width=$2 height=$3 number=0 name command
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    # shellcheck disable=SC2086
    on_cpu "${PIN#*,}" "$startup/tgview_startup_probe" --check "$work/picture" $command </dev/null >/dev/null ||
      { echo "$name ($label): its window did not show the picture" >&2; exit 1; }
    : >"$work/$number.runs"
  done < <(programs "$width" "$height")
  for _ in $(seq "$runs"); do
    number=0
    while IFS=$'\t' read -r name command; do
      number=$((number + 1))
      # shellcheck disable=SC2086
      on_cpu "${PIN#*,}" "$startup/tgview_startup_probe" $command </dev/null >>"$work/$number.runs"
    done < <(programs "$width" "$height")
  done
  number=0
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    cp "$work/$number.runs" "$work/$label.$number"
  done < <(programs "$width" "$height")
}

# Column FIELD of a file of runs: "median (min-max)".
spread() {
  cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f (%.1f-%.1f)", m, v[1], v[NR] }'
}
median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sizes=("1600 1200 1920x1600x24" "3200 2400 3840x2600x24")
only=${ONLY:-}
if [ -z "$only" ] || [ "$only" = window ]; then
  for size in "${sizes[@]}"; do
    read -r width height screen <<<"$size"
    start_xvfb "$screen"
    [ -n "$PIN" ] && taskset -p -c "${PIN%%,*}" "$xvfb_pid" >/dev/null
    measure_all "$width.bare" "$width" "$height"
    if command -v openbox >/dev/null; then
      on_cpu "${PIN%%,*}" openbox --sm-disable >/dev/null 2>&1 &
      wm=$!
      sleep 1  # openbox takes the screen over
      measure_all "$width.openbox" "$width" "$height"
      kill "$wm" && wait "$wm" 2>/dev/null || true
      wm=
    fi
    stop_xvfb
  done

  echo "| program | window | exec to picture drawn (ms) | under openbox (ms) | peak resident (MiB) | libraries mapped |"
  echo "| --- | --- | ---: | ---: | ---: | ---: |"
  for size in "${sizes[@]}"; do
    read -r width height screen <<<"$size"
    number=0
    while IFS=$'\t' read -r name command; do
      number=$((number + 1))
      bare=$work/$width.bare.$number wmrun=$work/$width.openbox.$number
      under="-"; [ -s "$wmrun" ] && under=$(spread "$wmrun" 1)
      # The window's size as the probe found it, which the program chose.
      printf '| %s | %s | %s | %s | %.1f | %s |\n' "$name" "$(cut -d' ' -f4 "$bare" | sort | uniq -c | sort -rn |
        awk 'NR == 1 { print $2 }')" "$(spread "$bare" 1)" "$under" \
        "$(median "$bare" 2 | awk '{ print $1 / 1024 }')" "$(median "$bare" 3)"
    done < <(programs "$width" "$height")
  done
fi

# The Wayland window: the viewers and weston-simple-shm in turns on one
# sway, after one run each not counted.
wayland_programs() {
  local viewer
  for viewer in "${viewers[@]}"; do printf '%s\t%s %s\n' "${viewer%%=*}" "${viewer#*=}" "$gif"; done
  command -v weston-simple-shm >/dev/null && printf 'weston-simple-shm\tweston-simple-shm\n'
  command -v weston-simple-damage >/dev/null &&
    printf 'weston-simple-damage, 1600x1200\tweston-simple-damage --width=1600 --height=1200\n'
  return 0
}
if { [ -z "$only" ] || [ "$only" = window ] || [ "$only" = wayland ]; } && command -v sway >/dev/null; then
  scale=${SCALE:-1}
  start_sway 1920x1600 "$scale"
  [ -n "$PIN" ] && taskset -a -p -c "${PIN%%,*}" "$sway_pid" >/dev/null
  for run in $(seq 0 "$runs"); do
    number=0
    while IFS=$'\t' read -r name command; do
      number=$((number + 1))
      [ "$run" = 0 ] && : >"$work/wayland.$number"
      # shellcheck disable=SC2086
      line=$(on_cpu "${PIN#*,}" "$startup/tgview_wayland_probe" $command </dev/null) ||
        { echo "$name: no window on sway" >&2; exit 1; }
      [ "$run" = 0 ] || echo "$line" >>"$work/wayland.$number"
    done < <(wayland_programs)
  done
  stop_sway
  # The medians of weston's two clients, the smallest and the same size.
  small= same=
  number=0
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    case $name in
      weston-simple-shm) small=$(median "$work/wayland.$number" 1) ;;
      weston-simple-damage*) same=$(median "$work/wayland.$number" 1) ;;
    esac
  done < <(wayland_programs)
  ratio() { if [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; else echo "-"; fi; }
  [ "$only" = wayland ] || echo
  echo "| program, on sway (output scale $scale) | buffer | exec to first buffer committed (ms) | vs weston-simple-shm | vs weston-simple-damage | peak resident (MiB) | libraries mapped |"
  echo "| --- | --- | ---: | ---: | ---: | ---: | ---: |"
  number=0
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    results=$work/wayland.$number
    printf '| %s | %s | %s | %s | %s | %.1f | %s |\n' "$name" "$(cut -d' ' -f4 "$results" | sort | uniq -c |
      sort -rn | awk 'NR == 1 { print $2 }')" "$(spread "$results" 1)" "$(ratio "$(median "$results" 1)" "$small")" \
      "$(ratio "$(median "$results" 1)" "$same")" "$(median "$results" 2 | awk '{ print $1 / 1024 }')" \
      "$(median "$results" 3)"
  done < <(wayland_programs)
fi
{ [ "$only" = window ] || [ "$only" = wayland ]; } && exit 0
socket=tgview-startup-$$

# The terminal: each viewer in turns in the pane of a detached tmux server,
# with no window system to reach, writing symbols.
if [ "$only" != passthrough ]; then
{
  echo "for i in \$(seq $((runs + 1))); do"
  for number in "${!viewers[@]}"; do
    viewer=${viewers[$number]}
    printf '  "%s" "%s" "%s" "%s"\n' "$startup/tgview_terminal_probe" "$work/terminal.$number" "${viewer#*=}" "$gif"
  done
  echo "done"
  echo "touch \"$work/terminal.done\"; exec sleep 60"
} >"$work/terminal.sh"
tmux -L "$socket" -f /dev/null new-session -d -x 160 -y 50 \
  "env -u DISPLAY -u WAYLAND_DISPLAY TERM=tmux-256color COLORTERM=truecolor sh '$work/terminal.sh'"
for _ in $(seq 600); do [ -e "$work/terminal.done" ] && break; sleep 0.1; done
[ -e "$work/terminal.done" ] || { echo "the terminal runs did not end" >&2; exit 1; }
[ -n "$only" ] || echo
echo "| program, in a tmux pane | exec to the picture's first byte (ms) | libraries mapped | of them X11 or Wayland |"
echo "| --- | ---: | ---: | ---: |"
for number in "${!viewers[@]}"; do
  viewer=${viewers[$number]}
  results=$work/terminal.$number
  tail -n +2 "$results" >"$results.counted"  # the first run is not counted
  printf '| %s | %s | %s | %s |\n' "${viewer%%=*}" "$(spread "$results.counted" 1)" "$(median "$results.counted" 2)" \
    "$(median "$results.counted" 3)"
done
# Its server is done with; the runs below start their own.
tmux -L "$socket" kill-server 2>/dev/null || true
fi
[ "$only" = terminal ] && exit 0
command -v xterm >/dev/null || exit 0

# xterm as a VT340, outside tmux and in a tmux pane that passes sixels on.
# A run's command waits a moment for xterm to settle, then probes.
start_xvfb 1920x1600x24
for run in $(seq $((runs + 1))); do
  for number in "${!viewers[@]}"; do
    viewer=${viewers[$number]}
    for where in outside inside; do
      line="sleep 0.3; env -u DISPLAY -u WAYLAND_DISPLAY '$startup/tgview_terminal_probe' '$work/xterm.$where.$number' '${viewer#*=}' '$gif'"
      xterm=(xterm -ti vt340 -geometry 100x40+0+0 -e)
      if [ "$where" = outside ]; then
        "${xterm[@]}" sh -c "$line"
      else
        "${xterm[@]}" tmux -L "$socket" -f /dev/null new-session "$line" \; set-option -g allow-passthrough on
      fi
    done
  done
done
stop_xvfb
echo
echo "| program, in xterm -ti vt340 | exec to the picture's first byte, outside tmux (ms) | inside tmux, passthrough on (ms) | inside / outside |"
echo "| --- | ---: | ---: | ---: |"
for number in "${!viewers[@]}"; do
  viewer=${viewers[$number]}
  for where in outside inside; do tail -n +2 "$work/xterm.$where.$number" >"$work/xterm.$where.$number.counted"; done
  printf '| %s | %s | %s | %.2f |\n' "${viewer%%=*}" "$(spread "$work/xterm.outside.$number.counted" 1)" \
    "$(spread "$work/xterm.inside.$number.counted" 1)" \
    "$(echo "$(median "$work/xterm.inside.$number.counted" 1) $(median "$work/xterm.outside.$number.counted" 1)" | awk '{ print $1 / $2 }')"
done
