#!/usr/bin/env bash
# Puts the 48 px desktop icon on a dark and on a light panel colour, at its size and enlarged
# four times (each pixel a 4 x 4 block), into docs/icon-48-dark.png and docs/icon-48-light.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
icon=$top/assets/icons/tamutoki-48.png
out=${1:-$top/docs}
for shade in dark:'#2e3436' light:'#f6f5f4'; do
    name=${shade%%:*} colour=${shade#*:}
    convert -size 288x224 "xc:$colour" \
        "$icon" -geometry +16+88 -composite \
        \( "$icon" -filter point -resize 400% \) -geometry +80+16 -composite \
        -strip "$out/icon-48-$name.png"
done
