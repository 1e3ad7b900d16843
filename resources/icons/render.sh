#!/usr/bin/env bash
# Renders vorl-panel.svg into the icons that are checked in beside it: the Windows icon
# (vorl-panel.ico, 16 to 256 px, 256 stored as PNG) and the Linux desktop's hicolor PNGs.
# Run it after changing the SVG and commit what it writes; it needs Debian's librsvg2-bin
# (rsvg-convert) and icoutils (icotool).
#   resources/icons/render.sh
set -euo pipefail
cd "$(dirname "$0")"
for tool in rsvg-convert icotool; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing: apt-get install librsvg2-bin icoutils" >&2; exit 1; }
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
echo "Rendered vorl-panel.ico and hicolor/*/apps/vorl-panel.png from vorl-panel.svg"
