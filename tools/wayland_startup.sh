#!/usr/bin/env bash
# The Wayland window's start-up alone: the Wayland part of
# tools/startup_bench.sh (each viewer and weston-simple-shm in turns on a
# private sway, exec to the first buffer committed), which says more.
#
#   tools/wayland_startup.sh [BUILD_DIR] [NAME=VIEWER...]
#
# RUNS, SCALE and PIN as there.
set -euo pipefail
ONLY=wayland exec "$(dirname "$0")/startup_bench.sh" "$@"
