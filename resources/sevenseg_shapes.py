"""Segment shapes shared by make_sevenseg_font.py (the display face) and make_pictures.py.

Coordinates are font units of an upright digit box W x H with y up; SLANT is applied by
whoever draws, as x + y * SLANT.
"""

W = 400  # digit box width, before the slant
H = 740  # digit box height
M = H / 2
T = 84  # segment thickness
D = 9  # offset of each segment end from the mitre line; the visible gap is D * sqrt(2)
SLANT = 0.08  # x shift per unit of height, about 4.6 degrees


def _segments():
    """The seven segments a-g: bevelled polygons that meet on mitre lines."""
    a = [(D, H), (W - D, H), (W - T - D, H - T), (T + D, H - T)]
    b = [
        (W, H - D),
        (W, M + T / 2 + D),
        (W - T / 2, M + D),
        (W - T, M + T / 2 + D),
        (W - T, H - T - D),
    ]
    g = [
        (T / 2 + D, M),
        (T + D, M + T / 2),
        (W - T - D, M + T / 2),
        (W - T / 2 - D, M),
        (W - T - D, M - T / 2),
        (T + D, M - T / 2),
    ]
    c = [(x, H - y) for x, y in b]
    d = [(x, H - y) for x, y in a]
    e = [(W - x, y) for x, y in c]
    f = [(W - x, y) for x, y in b]
    return dict(a=a, b=b, c=c, d=d, e=e, f=f, g=g)


SEGMENTS = _segments()

# Lit segments of each character that has segments.
LIT = {
    "0": "abcdef",
    "1": "bc",
    "2": "abdeg",
    "3": "abcdg",
    "4": "bcfg",
    "5": "acdfg",
    "6": "acdefg",
    "7": "abc",
    "8": "abcdefg",
    "9": "abcdfg",
    "-": "g",
    " ": "",
}


def polygons(char):
    """The upright polygons of one digit, "-" or blank."""
    return [SEGMENTS[s] for s in LIT[char]]
