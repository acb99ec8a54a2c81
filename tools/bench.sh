#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing what the README's
# Performance section shows: speed against giflib and stb_image over the
# corpus with each file decoded once (the headline) and in a warm loop
# (after checking every frame against giflib's), the scaling over files of
# many tiny images, callgrind's instructions per pixel on a 320x200
# 256-colour photograph and a 2-colour text picture, massif's peak heap
# of the whole reading run on every corpus file, and the terminal's sixel
# encoding in a warm loop.
#
#   tools/bench.sh [warm-loop benchmark options]
#
# Environment: TGVIEW_BUILD_DIR (default build-bench); TGVIEW_BENCH_CPU, a
# core to pin the timed runs to (taskset -c); TGVIEW_BENCH_ROUNDS, the
# rounds of the once-per-file timing (default 201, at least 31).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
build=${TGVIEW_BUILD_DIR:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_WERROR=ON -DTGVIEW_BENCH=ON >/dev/null
cmake --build "$build" --target tgview_bench tgview_bench_once tgview_decode_once tgview_sixel_bench
corpus=$build/corpus
once=$build/bench/tgview_decode_once
pin=()
[ -n "${TGVIEW_BENCH_CPU:-}" ] && pin=(taskset -c "$TGVIEW_BENCH_CPU")

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$build/CMakeCache.txt")
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=//p' "$build/CMakeCache.txt")
echo "$(nproc --all) cores; $("$compiler" --version | head -1); $flags"
echo "timed runs on: ${TGVIEW_BENCH_CPU:-any core}"
if git -C "$top" rev-parse --short HEAD >/dev/null 2>&1; then
  changed=$(git -C "$top" status --porcelain --untracked-files=no | wc -l)
  echo "commit $(git -C "$top" rev-parse --short HEAD), $changed tracked files changed in the working tree"
fi

echo
echo "== speed, each file decoded once"
"${pin[@]}" "$build/bench/tgview_bench_once" "$corpus" --rounds="${TGVIEW_BENCH_ROUNDS:-201}"

echo
echo "== speed in a warm loop, and the scaling over files of 1 to 10,000 tiny images"
"${pin[@]}" "$build/bench/tgview_bench" "$corpus" --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"

echo
echo "== instructions per decoded pixel (callgrind, ten decodes of each file)"
for name in photo-256-dither text-2-plain; do
  file=$corpus/$name.gif
  read -r _ pixels < <("$once" count "$file")
  for decoder in ours giflib stb_image; do
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*decode_file*' \
      "$once" "$decoder" "$file" 10 2>&1 | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' |
      awk -v d="$decoder" -v f="$name" -v p="$pixels" \
        '{ printf "%-18s %-10s %6.1f instructions per pixel\n", f, d, $1 / (10 * p) }'
    rm -f "$out"
  done
done

echo
echo "== peak heap of the whole reading run (massif, every corpus file; the frame is 64000 B)"
massif_peak() {  # the largest heap massif saw in a run of the program with the arguments given
  local out
  out=$(mktemp)
  valgrind --tool=massif --massif-out-file="$out" "$once" program "$@" >/dev/null 2>&1 || true
  sed -n 's/^mem_heap_B=//p' "$out" | sort -n | tail -1
  rm -f "$out"
}
baseline=$(massif_peak)
worst=0 worst_file= worst_rest=0 worst_rest_file=
for file in "$corpus"/*.gif; do
  above=$(($(massif_peak "$file") - baseline))
  read -r images _ < <("$once" count "$file")
  rest=$(((above - 64000) / images))
  if [ "$above" -gt "$worst" ]; then worst=$above; worst_file="$(basename "$file") ($images images)"; fi
  if [ "$rest" -gt "$worst_rest" ]; then worst_rest=$rest; worst_rest_file="$(basename "$file") ($images images)"; fi
done
echo "the runtime's own (no file named): $baseline B"
echo "largest peak above it: $worst B, $worst_file"
echo "largest beyond the frame, per image: $worst_rest B, $worst_rest_file"

echo
echo "== the terminal's sixel encoding, a warm loop (xterm's 6x13 cells)"
"${pin[@]}" "$build/bench/tgview_sixel_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
