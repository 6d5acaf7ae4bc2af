#!/usr/bin/env bash
# Renders the program icon's PNG files from its one source, resources/kestrun.svg: the hicolor
# sizes a desktop asks for (resources/hicolor/<N>x<N>/apps/kestrun.png) and the window's own
# resources/kestrun.png (64 px). Run it after editing the SVG and commit the PNG files with it.
# Usage: tools/render-icons.sh [OUTPUT_DIR]   (default: resources/ of this checkout)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)/resources/kestrun.svg
out=${1:-$(dirname "$src")}
command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$out/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" -o "$out/hicolor/${size}x${size}/apps/kestrun.png" "$src"
done
cp "$out/hicolor/64x64/apps/kestrun.png" "$out/kestrun.png"
