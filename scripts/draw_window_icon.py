#!/usr/bin/python3
"""Draws the 16 x 16 window icon as raw RGBA bytes (1,024, rows top to bottom, not premultiplied).

The shapes are those of ui/public/favicon.svg, in its 32-unit coordinates: a teal lens with a
handle and a white waveform inside. Each pixel averages 8 x 8 samples, so the edges are smooth.
"""

import argparse
import math

SIZE = 16
UNITS = 32
SAMPLES = 8
TEAL = (0x0F, 0x76, 0x6E)
WHITE = (0xFF, 0xFF, 0xFF)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def stroke(x1, y1, x2, y2, width):
    """A line with round caps: every point within width / 2 of the segment."""
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
        return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2

    return inside


# Painted in order: a later shape covers an earlier one.
SHAPES = [
    (TEAL, circle(13, 13, 11)),
    (TEAL, stroke(21, 21, 29, 29, 4.5)),
    (WHITE, stroke(6.5, 12, 6.5, 14, 2.2)),
    (WHITE, stroke(9.75, 10, 9.75, 16, 2.2)),
    (WHITE, stroke(13, 7, 13, 19, 2.2)),
    (WHITE, stroke(16.25, 10.5, 16.25, 15.5, 2.2)),
    (WHITE, stroke(19.5, 12, 19.5, 14, 2.2)),
]


def sample(x, y):
    colour = None
    for shape_colour, inside in SHAPES:
        if inside(x, y):
            colour = shape_colour
    return colour


def pixel(px, py):
    scale = UNITS / SIZE
    covered = 0
    sums = [0, 0, 0]
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            colour = sample((px + (i + 0.5) / SAMPLES) * scale, (py + (j + 0.5) / SAMPLES) * scale)
            if colour:
                covered += 1
                sums = [s + c for s, c in zip(sums, colour)]
    if covered == 0:
        return bytes(4)
    return bytes([round(s / covered) for s in sums] + [round(255 * covered / SAMPLES**2)])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    icon = b"".join(pixel(px, py) for py in range(SIZE) for px in range(SIZE))
    assert len(icon) == SIZE * SIZE * 4
    with open(args.output, "wb") as out:
        out.write(icon)


if __name__ == "__main__":
    main()
