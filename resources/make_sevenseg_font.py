#!/usr/bin/python3
"""Make resources/sevenseg.ttf, the program's seven-segment display face "7 Segment".

The face has the digits 0-9, a blank as wide as a digit (an unlit position), "-", ".",
"," and ":", drawn as bevelled segments with a slight forward slant. Digits and blank
share one advance, so a frequency text such as "144012 5" keeps its columns.

Run from anywhere:   python3 resources/make_sevenseg_font.py [OUTPUT.ttf]
Needs python3-fonttools. The output is byte-identical on every run (fixed timestamps).
"""

import calendar
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

sys.dont_write_bytecode = True  # keep resources/ free of __pycache__
from sevenseg_shapes import H, M, SLANT, T, W, polygons

FAMILY = "7 Segment"
STYLE = "Regular"
PS_NAME = "7Segment-Regular"
VERSION = "Version 1.000"

UPM = 1000
ASCENT = 850
DESCENT = 150

ADVANCE = 520  # digits and blank: 8 positions at 64 px em fit 281 px with room to spare
NARROW = 200  # ".", "," and ":" sit between digits without taking a digit's place
LEFT = 30  # left side bearing of a digit at the baseline

# Seconds from 1904-01-01 (the head table's epoch) to 2026-01-01 00:00 UTC.
TIMESTAMP = calendar.timegm((2026, 1, 1, 0, 0, 0)) + 2082844800

DIGIT_NAMES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def _square(x, y, size):
    return [(x, y), (x, y + size), (x + size, y + size), (x + size, y)]


def _clockwise(poly):
    """TrueType fills contours that run clockwise (with y up)."""
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]))
    return poly if area < 0 else list(reversed(poly))


def _glyph(polygons, shift):
    """A glyph from upright polygons: slanted, moved right by shift, rounded to units."""
    pen = TTGlyphPen(None)
    for poly in polygons:
        points = [(round(x + y * SLANT + shift), round(y)) for x, y in _clockwise(poly)]
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def _notdef():
    """A hollow box of digit size, so a missing character is plain to see."""
    pen = TTGlyphPen(None)
    outer = [(LEFT, 0), (LEFT, H), (LEFT + W, H), (LEFT + W, 0)]
    inner = [(LEFT + T, T), (LEFT + W - T, T), (LEFT + W - T, H - T), (LEFT + T, H - T)]
    for points in (outer, inner):  # the inner contour runs the other way: a hole
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def build():
    """Return the finished FontBuilder."""
    dot = T  # the point is as thick as a segment
    point_shift = (NARROW - dot) / 2
    glyphs = {".notdef": _notdef(), "space": _glyph([], 0)}
    advances = {".notdef": ADVANCE, "space": ADVANCE}
    for char, name in zip("0123456789", DIGIT_NAMES):
        glyphs[name] = _glyph(polygons(char), LEFT)
        advances[name] = ADVANCE
    glyphs["hyphen"] = _glyph(polygons("-"), LEFT)
    advances["hyphen"] = ADVANCE
    glyphs["period"] = _glyph([_square(0, 0, dot)], point_shift)
    advances["period"] = NARROW
    comma_tail = [(dot * 0.35, 0), (dot, 0), (dot * 0.25, -dot * 1.1), (-dot * 0.15, -dot * 1.1)]
    glyphs["comma"] = _glyph([_square(0, 0, dot), comma_tail], point_shift)
    advances["comma"] = NARROW
    glyphs["colon"] = _glyph(
        [_square(0, M / 2 - dot / 2, dot), _square(0, M * 1.5 - dot / 2, dot)], point_shift
    )
    advances["colon"] = NARROW

    order = [".notdef", "space"] + DIGIT_NAMES + ["hyphen", "period", "comma", "colon"]
    cmap = {ord(" "): "space", ord("-"): "hyphen", ord("."): "period", ord(","): "comma"}
    cmap[ord(":")] = "colon"
    cmap.update({ord(c): n for c, n in zip("0123456789", DIGIT_NAMES)})

    fb = FontBuilder(UPM, isTTF=True)
    fb.setupHead(unitsPerEm=UPM, created=TIMESTAMP, modified=TIMESTAMP, lowestRecPPEM=8)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({n: (advances[n], getattr(glyf[n], "xMin", 0)) for n in order})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable(
        {
            "copyright": "Made for Velmo Terminal.",
            "familyName": FAMILY,
            "styleName": STYLE,
            "uniqueFontIdentifier": f"{VERSION};{PS_NAME}",
            "fullName": FAMILY,
            "version": VERSION,
            "psName": PS_NAME,
            "description": "Seven-segment digits for a frequency display.",
            "licenseDescription": "MIT License",
        }
    )
    fb.setupOS2(
        version=4,
        achVendID="NONE",
        fsType=0,  # installable: the program writes the face out and registers it
        fsSelection=0x40 | 0x80,  # REGULAR, USE_TYPO_METRICS
        sTypoAscender=ASCENT,
        sTypoDescender=-DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=DESCENT,
        sxHeight=round(M),
        sCapHeight=H,
        ulCodePageRange1=1,  # Latin 1
        yStrikeoutSize=T // 2,
        yStrikeoutPosition=round(M),
        ySubscriptXSize=650,
        ySubscriptYSize=600,
        ySubscriptYOffset=75,
        ySuperscriptXSize=650,
        ySuperscriptYSize=600,
        ySuperscriptYOffset=350,
    )
    fb.setupPost(underlinePosition=-100, underlineThickness=50, isFixedPitch=0)
    fb.setupMaxp()
    return fb


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sevenseg.ttf")
    build().save(out)
    print(out)


if __name__ == "__main__":
    main()
