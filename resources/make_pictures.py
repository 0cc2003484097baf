#!/usr/bin/python3
"""Make the program's pictures from drawing instructions (ImageMagick MVG).

Writes, below resources/:
  icons/hicolor/NxN/apps/velmo-terminal.png  program icon, N = 16 32 48 64 128 256
  pictures/about.jpg                         about box picture, 338 x 210
  pictures/envelope.png                      mail link picture, 32 x 32, transparent

Run from anywhere:   python3 resources/make_pictures.py
Needs ImageMagick's convert. Every shape is drawn here, the digits with the display face's
own segments; the files carry no time stamps, so a re-run gives the same bytes.
"""

import math
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep resources/ free of __pycache__
from sevenseg_shapes import H, SLANT, W, polygons

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = (16, 32, 48, 64, 128, 256)

BODY = "#2b3139"
BODY_EDGE = "#4b5560"
WINDOW = "rgb(240,251,255)"  # the main window's display background
LIT = "rgb(255,0,0)"  # the display's colour for a frequency not yet confirmed
UNLIT = "rgb(214,228,236)"
WAVES = "#1565c0"
TIP = "#e53935"
SKY = "rgb(166,202,240)"  # the about box's panel colour, so the picture blends in


def _pts(points):
    return " ".join(f"{x:.2f},{y:.2f}" for x, y in points)


def shape(fill, body, stroke="none", width=0, extra=""):
    """One MVG primitive with its own fill and stroke."""
    return (
        f"push graphic-context\nfill '{fill}'\nstroke '{stroke}'\nstroke-width {width}\n"
        f"{extra}{body}\npop graphic-context\n"
    )


def arc(cx, cy, r, start, end, colour, width):
    """A circular band with round ends, angles in degrees clockwise from +x (y down).

    Drawn as a filled outline: ImageMagick strokes an open path as if it were closed.
    """
    steps = 32
    angles = [math.radians(start + (end - start) * i / steps) for i in range(steps + 1)]

    def ring(radius):
        return [(cx + radius * math.cos(a), cy + radius * math.sin(a)) for a in angles]

    out = shape(colour, "polygon " + _pts(ring(r + width / 2) + ring(r - width / 2)[::-1]))
    for x, y in (ring(r)[0], ring(r)[-1]):
        out += shape(colour, f"circle {x:.2f},{y:.2f} {x + width / 2:.2f},{y:.2f}")
    return out


def waves(cx, cy, radii, width):
    """Radio waves on both sides of an antenna tip."""
    out = ""
    for r in radii:
        out += arc(cx, cy, r, -35, 35, WAVES, width)
        out += arc(cx, cy, r, 145, 215, WAVES, width)
    return out


def seven_segment(text, centre, baseline, height, lit, unlit=None):
    """Digits, "-", blank and "." in the display face's shapes, centred on what is drawn.

    With unlit, every digit cell shows its dark segments too, as on a real display.
    """
    scale = height / H
    advance = (W + H * SLANT) * scale * 1.22
    dot = 0.12 * height
    shapes = []  # (colour, polygon), placed from x = 0
    x = 0.0
    for char in text:
        if char == ".":
            left = x + 0.1 * height
            square = [(left, 0), (left, dot), (left + dot, dot), (left + dot, 0)]
            shapes.append((lit, [(u, baseline - v) for u, v in square]))
            x += 0.32 * height
            continue
        for colour, polys in ((unlit, polygons("8")), (lit, polygons(char))):
            if colour:
                for poly in polys:
                    points = [(x + (u + v * SLANT) * scale, baseline - v * scale) for u, v in poly]
                    shapes.append((colour, points))
        x += advance
    xs = [px for _, poly in shapes for px, _ in poly]
    shift = centre - (min(xs) + max(xs)) / 2
    return "".join(
        shape(colour, "polygon " + _pts([(px + shift, py) for px, py in poly]))
        for colour, poly in shapes
    )


def icon_mvg():
    """The program icon in a 256 x 256 box: a radio with a "145" display and an antenna."""
    mvg = waves(128, 58, (44, 76), 11)
    mvg += shape(BODY, "line 128,58 128,112", BODY, 14, "stroke-linecap round\n")
    mvg += shape(BODY, "roundrectangle 110,100 146,118 4,4")
    mvg += shape(TIP, "circle 128,58 128,44")
    mvg += shape(BODY, "roundrectangle 10,110 246,244 26,26")
    mvg += shape(WINDOW, "roundrectangle 30,128 226,226 10,10")
    height = 70
    mvg += seven_segment("145", 128, 177 + height / 2, height, LIT)
    return mvg


# At 16 px drawn shapes blur into each other, so the smallest icon is set pixel by pixel.
ICON_16 = """
..B..........B..
.B...B....B...B.
.B..B..TT..B..B.
.B..B..TT..B..B.
.B...B.KK.B...B.
..B....KK....B..
......KKKK......
.KKKKKKKKKKKKKK.
KWWWWWWWWWWWWWWK
KWWWRWRWRWRRRWWK
KWWWRWRWRWRWWWWK
KWWWRWRRRWRRRWWK
KWWWRWWWRWWWRWWK
KWWWRWWWRWRRRWWK
KWWWWWWWWWWWWWWK
.KKKKKKKKKKKKKK.
"""
ICON_16_COLOURS = {".": "None", "B": WAVES, "T": TIP, "K": BODY, "W": "#f0fbff", "R": "#ff0000"}


def xpm(rows, colours):
    """An XPM image, ImageMagick's way in for a picture given pixel by pixel."""
    lines = ['"%d %d %d 1"' % (len(rows[0]), len(rows), len(colours))]
    lines += [f'"{key} c {value}"' for key, value in colours.items()]
    lines += [f'"{row}"' for row in rows]
    return "/* XPM */\nstatic char *icon[] = {\n" + ",\n".join(lines) + "\n};\n"


def about_mvg():
    """The about box picture, 338 x 210: the radio unit's front tuned to 145.500 MHz."""
    mvg = shape(SKY, "rectangle 0,0 338,210")
    mvg += waves(292, 40, (13, 23, 33), 3)
    mvg += shape(BODY, "line 292,40 292,90", BODY, 5, "stroke-linecap round\n")
    mvg += shape(BODY, "roundrectangle 283,80 301,92 2,2")
    mvg += shape(TIP, "circle 292,40 292,34")
    mvg += shape("rgb(126,160,200)", "roundrectangle 15,93 329,205 14,14")  # shadow
    mvg += shape(BODY, "roundrectangle 11,89 325,201 14,14", BODY_EDGE, 2)
    mvg += shape("#11161b", "roundrectangle 22,102 226,166 6,6")
    mvg += shape(WINDOW, "rectangle 26,106 222,162")
    height = 38
    mvg += seven_segment("145.500", 124, 134 + height / 2, height, LIT, UNLIT)
    for i in range(5):  # memory keys
        x = 24 + i * 41
        mvg += shape("#8f9aa5", f"roundrectangle {x},176 {x + 32},190 3,3", "#626d78", 1)
    mvg += shape("#5c6670", "circle 259,132 259,110", "#1c2127", 3)  # tuning knob
    mvg += shape("none", "line 259,132 259,115", "#d8dde2", 3, "stroke-linecap round\n")
    mvg += shape("#5c6670", "circle 304,118 304,106", "#1c2127", 2)  # volume knob
    for i, colour in enumerate(("rgb(255,255,0)", "rgb(255,0,0)", "rgb(0,200,0)")):
        mvg += shape(colour, f"circle {268 + i * 18},182 {268 + i * 18},177", "#8a8f95", 1.5)
    return mvg


def envelope_mvg():
    """A closed envelope, 32 x 32, transparent around it."""
    # ImageMagick puts pixel centres on whole coordinates: lines on them stay sharp.
    edge = "#37474f"
    mvg = shape("#ffffff", "rectangle 2,6 29,25", edge, 1)
    mvg += shape("none", "line 3,24 12,16", "#90a4ae", 1)
    mvg += shape("none", "line 28,24 19,16", "#90a4ae", 1)
    mvg += shape("#e3eaee", "polygon 2,6 15.5,17 29,6", edge, 1, "stroke-linejoin round\n")
    return mvg


def write(image, source, out, options=()):
    """Run convert on source text (format:-) and write out without time stamps."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    fmt = "JPEG" if out.endswith(".jpg") else "PNG32"
    subprocess.run(
        ["convert", "-background", "none", f"{source}:-", "-strip", *options,
         "-define", "png:exclude-chunks=date,time", f"{fmt}:{out}"],
        input=image.encode(), check=True,
    )
    print(os.path.relpath(out, HERE))


def render(mvg, design, out, size=None):
    """Draw mvg, made for a box of design = (w, h), into out, scaled to size if given."""
    dw, dh = design
    w, h = size or design
    full = f"viewbox 0 0 {w} {h}\naffine {w / dw},0,0,{h / dh},0,0\n{mvg}"
    jpeg = ["-quality", "92", "-sampling-factor", "1x1"] if out.endswith(".jpg") else []
    write(full, "mvg", out, jpeg)


def main():
    for n in ICON_SIZES:
        out = os.path.join(HERE, "icons", "hicolor", f"{n}x{n}", "apps", "velmo-terminal.png")
        if n == 16:
            write(xpm(ICON_16.split(), ICON_16_COLOURS), "xpm", out)
        else:
            render(icon_mvg(), (256, 256), out, (n, n))
    render(about_mvg(), (338, 210), os.path.join(HERE, "pictures", "about.jpg"))
    render(envelope_mvg(), (32, 32), os.path.join(HERE, "pictures", "envelope.png"))


if __name__ == "__main__":
    main()
