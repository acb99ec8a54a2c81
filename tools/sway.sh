# Sourced by the tools that need a private Wayland compositor: start_sway
# MODE SCALE starts sway on its headless backend with the pixman renderer
# and one output of MODE (WIDTHxHEIGHT) at SCALE, the viewer's window
# floating at its top left without borders, and a keyboard held in its
# seat (the headless backend has none, and a window needs one); it waits
# at most 10 s for it and exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
# SWAYSOCK, leaving no DISPLAY. stop_sway ends it. sway refuses to run as
# root: as root the compositor runs as the user tgview-wayland (made where
# it does not exist). Needs sway, swaymsg and wtype.
#
#   . "$top/tools/sway.sh"; start_sway 1920x1600 1; ...; stop_sway
#
# The caller's EXIT trap should call stop_sway.

sway_pid=
sway_keyboard=
sway_runtime=

start_sway() {
  local user socket= ipc= as_user=()
  sway_runtime=$(mktemp -d)
  user=$(id -un)
  if [ "$(id -u)" = 0 ]; then
    user=tgview-wayland
    id "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
    chown "$user:" "$sway_runtime"
    as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  fi
  chmod 700 "$sway_runtime"
  cat >"$sway_runtime/config" <<END
xwayland disable
output HEADLESS-1 mode $1 scale $2
default_border none
default_floating_border none
for_window [app_id="tgview"] floating enable, move position 0 0
END
  chmod 644 "$sway_runtime/config"
  env -i PATH="$PATH" HOME="$sway_runtime" XDG_RUNTIME_DIR="$sway_runtime" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway --config "$sway_runtime/config" \
    >"$sway_runtime/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 200); do
    socket=$(cd "$sway_runtime" && ls wayland-? 2>/dev/null | head -1) || true
    ipc=$(cd "$sway_runtime" && ls sway-ipc.*.sock 2>/dev/null | head -1) || true
    [ -n "$socket" ] && [ -n "$ipc" ] && break
    sleep 0.05
  done
  if [ -z "$socket" ] || [ -z "$ipc" ]; then
    echo "sway did not start (are sway, swaymsg and wtype installed?):" >&2
    cat "$sway_runtime/sway.log" >&2
    return 1
  fi
  export XDG_RUNTIME_DIR=$sway_runtime WAYLAND_DISPLAY=$socket SWAYSOCK=$sway_runtime/$ipc
  unset DISPLAY
  wtype -s 3600000 &
  sway_keyboard=$!
  for _ in $(seq 200); do
    swaymsg -t get_seats | grep -q '"capabilities": [1-9]' && return 0
    sleep 0.05
  done
  echo "sway's seat got no keyboard" >&2
  return 1
}

stop_sway() {
  [ -n "$sway_keyboard" ] && kill "$sway_keyboard" 2>/dev/null
  sway_keyboard=
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
    sway_pid=
  fi
  [ -n "$sway_runtime" ] && rm -rf "$sway_runtime"
  sway_runtime=
  unset WAYLAND_DISPLAY SWAYSOCK
  return 0
}
