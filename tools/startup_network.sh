# Sourced by tools/startup_bench.sh: the window's start-up across a
# network. The proxy display (tests/support/x_proxy.cpp) stands in front
# of a private Xvfb and holds every chunk back by half a round trip each
# way, or caps the bandwidth; the probe runs each program on the proxy's
# display and times it from its own connection to the server.
#
# Uses the caller's $startup, $work, $gif, $viewers, $PIN, on_cpu, median.

proxy_pid=
proxy_report=

# start_proxy ROUND_TRIP_MS MBIT_PER_S (0: no cap): sets $proxy_display.
start_proxy() {
  proxy_report=$work/proxy.report
  : >"$proxy_report"
  : >"$work/proxy.number"
  local pin=()
  [ -n "$PIN" ] && pin=(taskset -c "${PIN%%,*}")
  "${pin[@]}" "$startup/tgview_x_proxy" --round-trip "$1" --bandwidth "$2" --report "$proxy_report" \
    "${DISPLAY#:}" >"$work/proxy.number" &
  proxy_pid=$!
  for _ in $(seq 100); do [ -s "$work/proxy.number" ] && break; sleep 0.05; done
  [ -s "$work/proxy.number" ] || { echo "the proxy display did not start" >&2; exit 1; }
  proxy_display=:$(head -n 1 "$work/proxy.number")
}

stop_proxy() {
  if [ -n "$proxy_pid" ]; then
    kill "$proxy_pid" 2>/dev/null
    wait "$proxy_pid" 2>/dev/null || true
  fi
  proxy_pid=
  return 0
}

# What the connections opened after line MARK of the report sent, once all
# have ended: "BYTES_TO_SERVER ROUND_TRIPS" (the set-up answers counted).
proxy_traffic() {
  local mark=$1
  for _ in $(seq 250); do
    tail -n +$((mark + 1)) "$proxy_report" | awk '/^open/ { o++ } /^closed/ { c++ } END { exit !(o == c) }' && break
    sleep 0.02
  done
  tail -n +$((mark + 1)) "$proxy_report" | awk '/^closed/ {
      for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "to_server") s += kv[2]
        if (kv[1] == "round_trips" || kv[1] == "set_up") r += kv[2] } }
    END { print s + 0, r + 0 }'
}

# The programs across the network, one a line: NAME, a tab, the probe's
# options and the command (1600x1200, as the viewers choose on this screen).
network_programs() {
  local viewer
  for viewer in "${viewers[@]}"; do
    printf '%s\t%s %s\n' "${viewer%%=*}" "${viewer#*=}" "$gif"
  done
  printf 'Xlib floor, 40-row strips\t%s %s 1600 1200\n' "$startup/tgview_floor_window" "$work/picture"
  printf 'RENDER floor, one scaled composite\t%s %s 1600 1200\n' "$startup/tgview_floor_window_render" "$work/picture"
  if command -v feh >/dev/null; then
    printf 'feh -Z\t--aspect 8:5 --tolerance 8 --allowed 0.1 feh -g 1600x1200 -Z %s\n' "$gif"
  fi
}

# One probe run of COMMAND through the proxy, its line "MS KIB LIBS SIZE
# BYTES ROUND_TRIPS" appended to FILE; CHECK=1 reads the window back.
network_run() {
  local file=$1 check=$2 command=$3 mark line
  mark=$(wc -l <"$proxy_report")
  local options=(--display "$proxy_display")
  [ "$check" = 1 ] && options+=(--check "$work/picture")
  # shellcheck disable=SC2086
  line=$(on_cpu "${PIN#*,}" "$startup/tgview_startup_probe" "${options[@]}" $command </dev/null) ||
    { echo "$command: its window did not show the picture through the proxy" >&2; exit 1; }
  [ "$check" = 1 ] || echo "$line $(proxy_traffic "$mark")" >>"$file"
  [ "$check" = 1 ] && proxy_traffic "$mark" >/dev/null
  return 0
}

network_conditions=("0 ms|0 0" "20 ms|20 0" "100 ms|100 0" "20 Mbit/s|0 20")

measure_network() {
  local runs=${NET_RUNS:-5} condition label settings number name command
  # No MIT-SHM, as between two hosts (the proxy passes no descriptors).
  start_xvfb 1920x1600x24 -extension MIT-SHM
  [ -n "$PIN" ] && taskset -p -c "${PIN%%,*}" "$xvfb_pid" >/dev/null
  for condition in "${!network_conditions[@]}"; do
    label=${network_conditions[$condition]%%|*}
    settings=${network_conditions[$condition]#*|}
    # shellcheck disable=SC2086
    start_proxy $settings
    number=0
    while IFS=$'\t' read -r name command; do
      number=$((number + 1))
      : >"$work/net.$condition.$number"
      network_run "$work/net.$condition.$number" 1 "$command"
    done < <(network_programs)
    for _ in $(seq "$runs"); do
      number=0
      while IFS=$'\t' read -r name command; do
        number=$((number + 1))
        network_run "$work/net.$condition.$number" 0 "$command"
      done < <(network_programs)
    done
    stop_proxy
  done
  stop_xvfb

  local header="| program |" rule="| --- |" ratio_header="| program, against the Xlib floor |"
  for condition in "${network_conditions[@]}"; do
    header+=" ${condition%%|*} (ms) |"
    rule+=" ---: |"
    ratio_header+=" ${condition%%|*} |"
  done
  echo "The window across a network: exec to picture drawn, 1600x1200, no window manager"
  echo
  echo "$header sent to the server (KB) | round trips before the picture |"
  echo "$rule ---: | ---: |"
  number=0
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    line="| $name |"
    for condition in "${!network_conditions[@]}"; do
      line+=" $(spread "$work/net.$condition.$number" 1) |"
    done
    # The bytes and the round trips of the 100 ms runs.
    line+=" $(median "$work/net.2.$number" 5 | awk '{ printf "%.0f", $1 / 1000 }') | $(median "$work/net.2.$number" 6) |"
    echo "$line"
  done < <(network_programs)
  echo
  echo "$ratio_header"
  echo "$rule"
  number=0
  while IFS=$'\t' read -r name command; do
    number=$((number + 1))
    line="| $name |"
    for condition in "${!network_conditions[@]}"; do
      # The floor in strips is the line after the viewers.
      line+=" $(echo "$(median "$work/net.$condition.$number" 1) $(median "$work/net.$condition.$((${#viewers[@]} + 1))" 1)" |
        awk '{ printf "%.2f", $1 / $2 }') |"
    done
    echo "$line"
  done < <(network_programs)
}
