#!/bin/sh
# Regenerates the committed image fixtures with ImageMagick 6 (Debian
# `imagemagick`). Run from this folder; the tests never run it.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'P2\n4 2\n255\n0 64 128 255\n10 20 30 200\n' > "$tmp/grey8.pgm"
printf 'P2\n4 2\n65535\n0 1000 32768 65535\n12345 54321 300 65000\n' > "$tmp/grey16.pgm"
printf 'P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n10 20 30  40 50 60  250 128 1\n' > "$tmp/rgb.ppm"

convert "$tmp/grey8.pgm" -strip -depth 8 -define png:color-type=0 -define png:bit-depth=8 grey8.png
convert "$tmp/grey16.pgm" -strip -depth 16 -define png:color-type=0 -define png:bit-depth=16 grey16.png
convert "$tmp/grey8.pgm" \( "$tmp/grey8.pgm" -negate \) -alpha off -compose CopyOpacity -composite \
    -strip -depth 8 -define png:color-type=4 greyalpha.png
convert "$tmp/rgb.ppm" -strip -depth 8 -define png:color-type=2 rgb.png
convert "$tmp/rgb.ppm" -transparent blue -strip PNG8:palette_trns.png
convert "$tmp/rgb.ppm" -alpha opaque -strip -depth 8 -define png:color-type=6 rgba_opaque.png
convert -size 16x11 gradient:red-blue -fx 'r*(i%3)/2' -strip -depth 8 -define png:color-type=2 \
    -interlace PNG rgb_interlaced.png
convert rgb_interlaced.png -strip -interlace none -depth 8 -define png:color-type=2 rgb_plain16x11.png
# ImageMagick 6 stores TGA rows in memory order whatever the orientation
# field says, so the bottom-up files are flipped first.
convert "$tmp/rgb.ppm" -flip -orient BottomLeft -compress None rgb_bottomup.tga
convert "$tmp/rgb.ppm" -orient TopLeft -compress None rgb_topdown.tga
convert "$tmp/rgb.ppm" -flip -orient BottomLeft -compress RLE rgb_rle.tga
convert "$tmp/grey8.pgm" -depth 8 grey8.tif
convert "$tmp/grey16.pgm" -depth 16 grey16.tif
convert "$tmp/rgb.ppm" -strip -quality 100 -sampling-factor 1x1 rgb.jpg
