#!/usr/bin/env bash
# Builds the benchmarks and runs them all: speed against giflib and
# stb_image over the corpus (after checking every frame against giflib's),
# the scaling over files of many tiny images, callgrind's instructions per
# pixel on a 320x200 256-colour photograph, and massif's peak heap of the
# whole reading run on every corpus file.
#
#   tools/bench.sh [benchmark options]     (build directory: TGVIEW_BUILD_DIR, default build-bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
build=${TGVIEW_BUILD_DIR:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DTGVIEW_WERROR=ON -DTGVIEW_BENCH=ON >/dev/null
cmake --build "$build" --target tgview_bench tgview_decode_once
corpus=$build/corpus
once=$build/bench/tgview_decode_once

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
echo "$(nproc) cores; $(c++ --version | head -1)"

echo "== speed"
"$build/bench/tgview_bench" "$corpus" --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"

echo "== instructions per decoded pixel (callgrind, $(basename "$corpus")/photo-256-dither.gif, 320x200)"
photo=$corpus/photo-256-dither.gif
for decoder in ours giflib stb_image; do
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*decode_file*' \
    "$once" "$decoder" "$photo" 10 2>&1 | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' |
    awk -v d="$decoder" '{ printf "%-10s %6.1f instructions per pixel\n", d, $1 / (10 * 64000) }'
  rm -f "$out"
done

echo "== peak heap of the whole reading run (massif; frame 64000 B, code table 16384 B)"
worst=0
worst_file=
for file in "$corpus"/*.gif; do
  out=$(mktemp)
  valgrind --tool=massif --massif-out-file="$out" "$once" program "$file" >/dev/null 2>&1 || true
  peak=$(sed -n 's/^mem_heap_B=//p' "$out" | sort -n | tail -1)
  rm -f "$out"
  if [ "$peak" -gt "$worst" ]; then worst=$peak; worst_file=$(basename "$file"); fi
done
baseline_out=$(mktemp)
valgrind --tool=massif --massif-out-file="$baseline_out" "$once" program >/dev/null 2>&1 || true
baseline=$(sed -n 's/^mem_heap_B=//p' "$baseline_out" | sort -n | tail -1)
rm -f "$baseline_out"
echo "largest peak: $worst B ($worst_file); the runtime's own (no file named): $baseline B;" \
     "difference: $((worst - baseline)) B"
