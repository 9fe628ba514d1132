#!/usr/bin/env bash
# Renders dist/icons/karuvo.svg to the PNG sizes a desktop menu asks for (committed; run again after editing the
# SVG). Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "karuvo-$size.png" karuvo.svg
done
