#!/usr/bin/env bash
# Remakes VORLControlPictures-Regular.ttf: the Control Pictures (U+2400-U+2421, U+2424) of
# JetBrains Mono Regular from Debian 12's fonts-jetbrains-mono, enlarged, unhinted, under a name
# of its own so that no installed JetBrains Mono is taken for it. Needs apt-get and a Python with fontTools (Debian:
# python3-fonttools; PYTHON=/usr/bin/python3 where another python3 comes first).
#   make-control-pictures.sh      writes the face beside this script
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download fonts-jetbrains-mono && dpkg-deb -x fonts-jetbrains-mono_*.deb x)
"${PYTHON:-python3}" -m fontTools.subset "$work/x/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf" \
    --unicodes=U+2400-2421,U+2424 --name-IDs='*' --name-languages='*' --layout-features='' --no-hinting \
    --output-file="$work/subset.ttf"
"${PYTHON:-python3}" - "$work/subset.ttf" "$here/VORLControlPictures-Regular.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], recalcTimestamp=False)
# The copyright, trademark and licence records stay as they are.
names = {1: "VORL Control Pictures", 3: "2.242;VORL;VORLControlPictures-Regular",
         4: "VORL Control Pictures Regular",
         5: "Version 2.242; ttfautohint (v1.8.3); the Control Pictures of JetBrains Mono Regular",
         6: "VORLControlPictures-Regular"}
for record in font["name"].names:
    if record.nameID in names:
        record.string = names[record.nameID]
# The signs' letters are a quarter of an em high, a few pixels at a label's 9 pt: scaled by
# 1.7 and set on the baseline they are as high as the text's small letters and can be read.
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
scale, bottom = 1.7, 242
glyphs = font.getGlyphSet()
glyf, hmtx = font["glyf"], font["hmtx"]
for code, name in font.getBestCmap().items():
    pen = TTGlyphPen(glyphs)
    glyphs[name].draw(TransformPen(pen, (scale, 0, 0, scale, 0, -bottom * scale)))
    glyph = pen.glyph()
    glyph.recalcBounds(glyf)
    glyf[name] = glyph
    hmtx[name] = (round(hmtx[name][0] * scale), glyph.xMin)
font.save(sys.argv[2])
PY
