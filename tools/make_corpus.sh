#!/usr/bin/env bash
# Makes the benchmark and differential-test corpus: about 40 GIF files of at
# most 320x200, written by ImageMagick and gifsicle (encoders other than
# ours), the same bytes on every run (every random source is seeded).
#
#   tools/make_corpus.sh DIRECTORY
#
# File names are GROUP-NAME.gif; the groups are photo (plasma fractals),
# gradient, text, noise (each at 256, 16 and 2 colours, dithered and not),
# interlaced (re-encoded copies of some of those), small (16x16 and 100x60)
# and several (files of several images with local colour maps).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIRECTORY" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
# No comment, date or profile blocks: only the pixels decide the bytes.
im() { convert "$@"; }
strip=(-strip +set date:create +set date:modify)

# The four kinds of source picture, 320x200 true colour.
im -seed 1987 -size 320x200 plasma:fractal "${strip[@]}" "$work/photo.png"
im -size 320x200 gradient:'#102080-#f0a020' \
   \( -size 320x200 radial-gradient:white-'#303030' \) -compose multiply -composite \
   "${strip[@]}" "$work/gradient.png"
im -size 320x200 xc:'#f8f4e8' -font "$font" -fill '#202040' -pointsize 13 \
   -annotate +8+18 'Tarnwick: pictures as they were painted.' \
   -annotate +8+40 'The quick brown fox jumps over the lazy dog, 0123456789.' \
   -fill '#a02010' -pointsize 22 -annotate +8+80 'Large red heading text' \
   -fill '#106030' -pointsize 9 \
   -annotate +8+104 'Small print: lines of body text, set close together, rendered with' \
   -annotate +8+116 'anti-aliasing so that the edges of each letter carry grey levels.' \
   -annotate +8+128 'Mostly flat background, long runs, a few hundred distinct colours.' \
   -fill '#303030' -pointsize 16 -annotate +8+160 'GIF 87a / 89a  LZW  320 x 200' \
   -annotate +8+188 'abcdefghijklmnopqrstuvwxyz' "${strip[@]}" "$work/text.png"
im -seed 42 -size 320x200 xc:gray50 -attenuate 2 +noise Random "${strip[@]}" "$work/noise.png"

# quantise SOURCE COLOURS dither|plain [extra convert options] OUTPUT
quantise() {
  local source=$1 colours=$2 dither=$3
  shift 3
  local mode=(+dither)
  [ "$dither" = dither ] && mode=(-dither FloydSteinberg)
  im "$work/$source.png" "${@:1:$#-1}" "${mode[@]}" -colors "$colours" "${strip[@]}" \
     "${@: -1}"
}

for source in photo gradient text noise; do
  for colours in 256 16 2; do
    for dither in dither plain; do
      quantise "$source" "$colours" "$dither" "$out/$source-$colours-$dither.gif"
    done
  done
done

# Interlaced copies, re-encoded by gifsicle.
for name in photo-256-dither photo-16-plain gradient-256-plain text-16-dither \
            noise-256-plain noise-2-dither; do
  gifsicle --interlace "$out/$name.gif" -o "$out/interlaced-$name.gif"
done

# Small pictures.
for size in 16x16 100x60; do
  quantise photo 256 dither -resize "$size!" "$out/small-photo-$size.gif"
  quantise text 16 plain -resize "$size!" "$out/small-text-$size.gif"
  quantise noise 2 dither -resize "$size!" "$out/small-noise-$size.gif"
done

# Pieces for the files of several images, each with a colour map of its own.
piece() {  # SOURCE GEOMETRY COLOURS OUTPUT
  im "$work/$1.png" -crop "$2" +repage -dither FloydSteinberg -colors "$3" "${strip[@]}" "$4"
}
piece photo 160x100+0+0 256 "$work/q1.gif"
piece gradient 160x100+160+0 64 "$work/q2.gif"
piece text 160x100+0+100 16 "$work/q3.gif"
piece noise 160x100+160+100 4 "$work/q4.gif"
# Four quadrants side by side, no overlap.
gifsicle --no-warnings --no-loopcount --logical-screen 320x200 \
  --position 0,0 "$work/q1.gif" --position 160,0 "$work/q2.gif" \
  --position 0,100 "$work/q3.gif" --position 160,100 "$work/q4.gif" \
  -o "$out/several-quadrants.gif"

# A full background, then overlapping pictures over it, one interlaced.
quantise gradient 256 plain "$work/background.gif"
piece photo 200x120+40+30 128 "$work/over1.gif"
piece noise 90x70+0+0 8 "$work/over2.gif"
piece text 300x40+10+0 2 "$work/over3.gif"
gifsicle --no-warnings --no-loopcount --logical-screen 320x200 \
  --position 0,0 "$work/background.gif" --position 40,30 "$work/over1.gif" \
  --position 200,110 --interlace "$work/over2.gif" --no-interlace \
  --position 10,150 "$work/over3.gif" -o "$out/several-overlap.gif"

# Ten full-width strips, from 2 to 256 colours, put together by ImageMagick,
# which gives every image whose colours differ from the first a local map.
strips=()
for i in 0 1 2 3 4 5 6 7 8 9; do
  colours=$((2 << (i % 8)))
  source=(photo gradient text noise)
  piece "${source[$((i % 4))]}" "320x20+0+$((i * 20))" "$colours" "$work/strip$i.gif"
  strips+=(-page "320x200+0+$((i * 20))" "$work/strip$i.gif")
done
im "${strips[@]}" "${strip[@]}" "$out/several-strips.gif"

# Small images scattered over a picture, placed at odd places.
quantise photo 256 plain "$work/base.gif"
scattered=(--position 0,0 "$work/base.gif")
for i in 0 1 2 3 4 5; do
  x=$((i * 47 + 3))
  y=$((i * 29 + 5))
  piece noise "33x17+$((i * 7))+$((i * 5))" $((4 << i % 6)) "$work/dot$i.gif"
  scattered+=(--position "$x,$y" "$work/dot$i.gif")
done
gifsicle --no-warnings --no-loopcount --logical-screen 320x200 "${scattered[@]}" -o "$out/several-scattered.gif"

ls "$out"/*.gif | wc -l
