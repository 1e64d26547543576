#!/usr/bin/env bash
# Draws the application icon and writes every size the builds need into assets/icons/.
# Run it by hand when the artwork changes; its output is committed.
set -euo pipefail
cd "$(dirname "$0")/../assets/icons"

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# A rounded teal square with a white "Q": readable from 16 px up.
convert -size 1024x1024 xc:none \
  -fill '#0f766e' -draw 'roundrectangle 48,48 975,975 200,200' \
  -fill white -stroke white -strokewidth 0 \
  -draw 'circle 512,480 512,200' \
  -fill '#0f766e' -draw 'circle 512,480 512,320' \
  -fill white -draw 'polygon 560,600 760,860 660,900 470,650' \
  PNG32:"$master"

for size in 16 24 32 48 64 128 256; do
  convert "$master" -resize ${size}x${size} PNG32:${size}x${size}.png
done
# The bundle icons.
cp 32x32.png bundle-32x32.png
cp 128x128.png bundle-128x128.png
convert "$master" -resize 256x256 PNG32:bundle-128x128@2x.png
convert "$master" -resize 512x512 PNG32:icon.png
convert 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png icon.ico
png2icns icon.icns 16x16.png 32x32.png 48x48.png 128x128.png 256x256.png icon.png >/dev/null
rm -f bundle-32x32.png bundle-128x128.png
mv bundle-128x128@2x.png 128x128@2x.png
