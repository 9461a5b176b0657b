#!/usr/bin/python3
"""Rasterise one SVG picture into a 32-bit BMP texture for the game's loader.

The loader reads the pixel bytes backwards and takes each texel's alpha from
the pixel before it in file order, so the alpha channel is written one pixel
ahead here; colour and alpha then line up again in the game.

Kinds:
  billboard  keeps the picture's alpha; colours under transparent pixels are
             grown out from the subject so that linear filtering leaves no
             dark fringe (or set to --hidden-colour, for pictures that also
             wrap eggs, where alpha is ignored and that colour shows).
  egg        opaque and mirrored left-right: an egg's texture coordinates run
             the other way round, so the picture reads correctly on the egg.
  tile       opaque; with --margin the SVG is drawn larger than the tile and
             blended down so that it repeats without a seam (the noise filters
             of the SVG renderer do not tile by themselves).
"""
import argparse
import io
import struct
import subprocess
import sys

import numpy as np
from PIL import Image


def rasterise(svg_path, width, height):
    png = subprocess.run(
        ["rsvg-convert", "--format=png", f"--width={width}", f"--height={height}", svg_path],
        check=True,
        stdout=subprocess.PIPE,
    ).stdout
    picture = Image.open(io.BytesIO(png)).convert("RGBA")
    if picture.size != (width, height):
        sys.exit(f"{svg_path}: rasterised to {picture.size}, wanted {width}x{height}")
    return np.asarray(picture, dtype=np.uint8).copy()


def grow_colours_into_transparency(rgba):
    """Fill colours of transparent pixels with a blurred average of nearby opaque ones."""
    alpha = rgba[:, :, 3].astype(np.float64) / 255.0
    colour = rgba[:, :, :3].astype(np.float64)
    weight = (alpha > 0).astype(np.float64) * alpha
    summed = colour * weight[:, :, None]
    filled = colour.copy()
    known = weight > 0
    # Box-blur the weighted colour at growing radii until every pixel has a neighbour.
    for radius in (1, 2, 4, 8, 16, 32, 64, 128):
        blurred_sum = box_blur(summed, radius)
        blurred_weight = box_blur(weight[:, :, None], radius)[:, :, 0]
        reachable = (~known) & (blurred_weight > 1e-6)
        filled[reachable] = blurred_sum[reachable] / blurred_weight[reachable][:, None]
        known = known | reachable
        if known.all():
            break
    rgba[:, :, :3] = np.clip(np.rint(filled), 0, 255).astype(np.uint8)
    return rgba


def box_blur(values, radius):
    out = values
    for axis in (0, 1):
        padded = np.pad(out, [(radius, radius) if a == axis else (0, 0) for a in range(out.ndim)])
        cumulative = np.cumsum(padded, axis=axis)
        cumulative = np.concatenate(
            [np.zeros_like(np.take(cumulative, [0], axis=axis)), cumulative], axis=axis
        )
        size = out.shape[axis]
        upper = np.take(cumulative, np.arange(2 * radius + 1, 2 * radius + 1 + size), axis=axis)
        lower = np.take(cumulative, np.arange(0, size), axis=axis)
        out = upper - lower
    return out


def make_seamless(rgba, width, height):
    """Cut a width x height tile out of a larger picture so that it repeats without a
    seam: at the start of each blended axis the picture fades into the part that
    lies just beyond the tile's far edge (sine/cosine weights keep the contrast)."""
    picture = rgba[:, :, :3].astype(np.float64)
    mean = picture.mean(axis=(0, 1))
    for axis, size in ((1, width), (0, height)):
        margin = picture.shape[axis] - size
        if margin == 0:
            continue
        phase = (np.arange(margin) + 0.5) / margin * (np.pi / 2)
        shape = [1, 1, 1]
        shape[axis] = margin
        near = np.take(picture, np.arange(margin), axis=axis)
        beyond = np.take(picture, np.arange(size, size + margin), axis=axis)
        blended = (
            mean
            + (near - mean) * np.sin(phase).reshape(shape)
            + (beyond - mean) * np.cos(phase).reshape(shape)
        )
        rest = np.take(picture, np.arange(margin, size), axis=axis)
        picture = np.concatenate([blended, rest], axis=axis)
    out = np.empty((height, width, 4), dtype=np.uint8)
    out[:, :, :3] = np.clip(np.rint(picture), 0, 255).astype(np.uint8)
    out[:, :, 3] = 255
    return out


def set_hidden_colour(rgba, hidden_colour):
    """Pixels that are fully transparent take the given colour; edge pixels keep theirs."""
    transparent = rgba[:, :, 3] == 0
    rgba[transparent, :3] = hidden_colour
    return rgba


def bmp_bytes(rgba):
    height, width, _ = rgba.shape
    # File order: bottom row first, each row left to right, each pixel B G R A.
    rows = rgba[::-1]
    bgra = rows[:, :, [2, 1, 0, 3]].reshape(-1, 4).copy()
    # The loader pairs the colour of file pixel i with the alpha of file pixel i - 1.
    bgra[:-1, 3] = bgra[1:, 3]
    pixels = bgra.tobytes()
    offset = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info_header = struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0
    )
    return file_header + info_header + pixels


def parse_colour(text):
    text = text.lstrip("#")
    return [int(text[i : i + 2], 16) for i in (0, 2, 4)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("svg")
    parser.add_argument("bmp")
    parser.add_argument("--size", required=True, help="WIDTHxHEIGHT, powers of two")
    parser.add_argument("--kind", required=True, choices=["billboard", "egg", "tile"])
    parser.add_argument(
        "--margin",
        default="0x0",
        help="tile kind: the SVG is this much wider and taller than the tile, and the"
        " extra strip is blended in so the tile repeats without a seam",
    )
    parser.add_argument("--hidden-colour", help="colour under fully transparent pixels, #rrggbb")
    args = parser.parse_args()

    width, height = (int(v) for v in args.size.split("x"))
    for v in (width, height):
        if v & (v - 1):
            sys.exit(f"{args.svg}: size {args.size} is not a power of two")

    margin_x, margin_y = (int(v) for v in args.margin.split("x"))
    rgba = rasterise(args.svg, width + margin_x, height + margin_y)
    if args.kind == "billboard":
        if args.hidden_colour:
            rgba = set_hidden_colour(rgba, parse_colour(args.hidden_colour))
        else:
            rgba = grow_colours_into_transparency(rgba)
    else:
        rgba[:, :, 3] = 255
        rgba = make_seamless(rgba, width, height)
        if args.kind == "egg":
            rgba = rgba[:, ::-1].copy()

    with open(args.bmp, "wb") as out:
        out.write(bmp_bytes(rgba))


if __name__ == "__main__":
    main()
