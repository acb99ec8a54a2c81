#!/usr/bin/env bash
# Runs one fuzz target for a given time.
#
#   tools/fuzz.sh read_gif|lzw|terminal SECONDS [libFuzzer options...]
#
# Builds the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer;
# read_gif and lzw check every input against the tests' reference decoder
# and reader, terminal checks the reply reader, the capabilities and the
# layout for the properties they keep)
# in build-fuzz (or $TGVIEW_FUZZ_BUILD_DIR), writes the seed corpus from the
# tests' GIF writer (and, for terminal, from typical answers) and fuzzes from it, the recorded crashers in
# tests/crashers/TARGET and the corpus kept from earlier runs in
# BUILD/fuzz-corpus/TARGET. FUZZ_JOBS=N runs N fuzzing processes side by side,
# each for SECONDS, and says how many inputs they ran. Anything found (a crash, a sanitizer report, a timeout,
# too much memory, a leak) is written to BUILD/fuzz-findings/TARGET-TIME/ and
# makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: tools/fuzz.sh read_gif|lzw|terminal SECONDS [libFuzzer options...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
case $target in read_gif | lzw | terminal) ;; *) usage ;; esac
[[ $seconds =~ ^[0-9]+$ ]] || usage

# The time bound. No input may cost more than a fixed amount of work per
# byte: the costliest is a code stream whose every 12-bit code expands to a
# string of 4096 pixels, about 0.03 ms per byte in the lzw target (which
# decodes each input four times: the reference once, the viewer's decoder
# three ways) and 0.01 ms in the reading path (read_gif, then the
# reference reader), so any input of up to MAX_LEN bytes ends within a
# quarter of a second. That input, made by make_seeds, runs first under
# TIMEOUT; TIMEOUT is the bound with room for a loaded machine, and an
# input that takes longer reads nothing or never ends, and is reported as
# a finding. In the terminal target, the costliest input encodes the
# largest picture it encodes (160x120) and reads the longest answers kept
# a byte at a time, a few milliseconds.
MAX_LEN=8192
TIMEOUT=10
# Memory: the reader needs its frame and one 16 KB code table, the terminal
# target a 160x120 picture encoded (about 150 KB); anything near
# these limits is a leak or a runaway allocation.
RSS_LIMIT_MB=1024
MALLOC_LIMIT_MB=64

dictionary=gif.dict
[ "$target" != terminal ] || dictionary=terminal.dict

build=${TGVIEW_FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_WERROR=ON \
  -DTGVIEW_SANITIZE=ON -DTGVIEW_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$target" make_seeds >/dev/null

seeds=$build/fuzz/seeds
"$build/fuzz/make_seeds" "$seeds" $MAX_LEN
corpus=$build/fuzz-corpus/$target
findings=$build/fuzz-findings/$target-$(date +%Y%m%d-%H%M%S)
mkdir -p "$corpus" "$findings"

options=(
  -max_total_time="$seconds"
  -max_len=$MAX_LEN
  -timeout=$TIMEOUT
  -rss_limit_mb=$RSS_LIMIT_MB
  -malloc_limit_mb=$MALLOC_LIMIT_MB
  -dict="$top/fuzz/$dictionary"
  -close_fd_mask=1
  -print_final_stats=1
  -artifact_prefix="$findings/"
)
jobs=${FUZZ_JOBS:-1}
if [ "$jobs" -gt 1 ]; then
  # Each job logs to fuzz-N.log in the working directory.
  options+=(-jobs="$jobs" -workers="$jobs")
  cd "$findings"
fi

status=0
"$build/fuzz/fuzz_$target" -timeout=$TIMEOUT -close_fd_mask=1 -artifact_prefix="$findings/" \
  "$seeds/worst/$target" || status=$?
[ "$status" -ne 0 ] || "$build/fuzz/fuzz_$target" "${options[@]}" "$@" \
  "$corpus" "$seeds/$target" "$top/tests/crashers/$target" || status=$?

found=$(find "$findings" -type f ! -name 'fuzz-*.log' | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz_$target: findings in $findings (exit status $status)" >&2
  exit 1
fi
if [ "$jobs" -gt 1 ]; then
  runs=$(cat "$findings"/fuzz-*.log | awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
  echo "fuzz_$target: $runs inputs run in ${seconds}s x $jobs"
fi
echo "fuzz_$target: no findings in ${seconds}s x $jobs"
