#!/usr/bin/env bash
# Renders vorl-panel.svg into the icons that are checked in beside it: the Windows icon
# (vorl-panel.ico, 16 to 256 px, 256 stored as PNG), the Linux desktop's hicolor PNGs and the
# NSIS wizard's two pictures (windows/installer/wizard.bmp, header.bmp).
# Run it after changing the SVG and commit what it writes; it needs Debian's librsvg2-bin
# (rsvg-convert), icoutils (icotool) and imagemagick (convert).
#   resources/icons/render.sh
set -euo pipefail
cd "$(dirname "$0")"
for tool in rsvg-convert icotool convert; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing: apt-get install librsvg2-bin icoutils imagemagick" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render() { rsvg-convert -w "$1" -h "$1" -o "$2" vorl-panel.svg; }

# Windows: the sizes Explorer and the taskbar ask for at 100 % to 250 %.
ico=()
for size in 16 20 24 32 40 48 64; do
    render "$size" "$work/$size.png"
    ico+=("$work/$size.png")
done
render 256 "$work/256.png"
icotool -c -o vorl-panel.ico "${ico[@]}" -r "$work/256.png"

# Linux: the freedesktop hicolor theme's usual sizes; the SVG itself goes to scalable/apps.
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x$size/apps"
    render "$size" "hicolor/${size}x$size/apps/vorl-panel.png"
done
# The wizard: the welcome and finish pages' 164 x 314 side picture, the icon on its own blue,
# and the 150 x 57 header of the other pages. NSIS takes 24-bit BMPs without alpha only.
render 148 "$work/wizard.png"
convert -size 164x314 xc:'#1d3a5c' "$work/wizard.png" -geometry +8+60 -composite -alpha off -type truecolor \
    BMP3:../../windows/installer/wizard.bmp
render 52 "$work/header.png"
convert -size 150x57 xc:white "$work/header.png" -geometry +96+2 -composite -alpha off -type truecolor \
    BMP3:../../windows/installer/header.bmp
echo "Rendered vorl-panel.ico, hicolor/*/apps/vorl-panel.png and the wizard's wizard.bmp and header.bmp from vorl-panel.svg"
