# Sourced by the tools that need a private X server: start_xvfb SCREEN
# [OPTION...] starts Xvfb with a screen of SCREEN (WIDTHxHEIGHTxDEPTH) and
# any further options of Xvfb's own given, waits at most
# 10 s for it to be ready and exports DISPLAY to it, leaving no
# WAYLAND_DISPLAY; stop_xvfb ends it. The server's display number is the
# one it chooses as free, or :XVFB_DISPLAY where that is set. It runs with
# -noreset, so that the last client going does not reset it.
#
#   . "$top/tools/xvfb.sh"; start_xvfb 1920x1600x24; ...; stop_xvfb
#
# The caller's EXIT trap should call stop_xvfb.

xvfb_pid=
xvfb_folder=

start_xvfb() {
  local number
  xvfb_folder=$(mktemp -d)
  mkfifo "$xvfb_folder/display"
  exec {xvfb_fd}<>"$xvfb_folder/display"
  Xvfb ${XVFB_DISPLAY:+":$XVFB_DISPLAY"} -displayfd "$xvfb_fd" -screen 0 "$1" -nolisten tcp -noreset "${@:2}" \
    >"$xvfb_folder/log" 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 10 number <&"$xvfb_fd"; then
    echo "Xvfb did not start (is the xvfb package installed?):" >&2
    cat "$xvfb_folder/log" >&2
    exec {xvfb_fd}<&-
    return 1
  fi
  exec {xvfb_fd}<&-
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  [ -n "$xvfb_folder" ] && rm -rf "$xvfb_folder"
  xvfb_folder=
  return 0
}
