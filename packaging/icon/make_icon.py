#!/usr/bin/python3
"""Compose the application icon from the game's own drawings.

A painted egg (a piece of the egg pattern, clipped to an egg outline) stands in the grass in
front of the sitting hare. Each drawing is nested as it is; only its ids get a prefix, so that
the pictures' gradients and patterns cannot collide.

Usage: make_icon.py ART_DIR OUT.svg
"""
import re
import sys
import xml.etree.ElementTree as ET

SVG = "http://www.w3.org/2000/svg"
XLINK = "http://www.w3.org/1999/xlink"
ET.register_namespace("", SVG)
ET.register_namespace("xlink", XLINK)


def nested(art_dir, name, prefix, x, y, width, height, view_box):
    """The drawing NAME as an <svg> element placed at (x, y) with the given size."""
    text = open(f"{art_dir}/{name}.svg", encoding="utf-8").read()
    # Rename every id and every reference to one, in attributes and in style texts.
    text = re.sub(r'\bid="([^"]+)"', rf'id="{prefix}-\1"', text)
    text = re.sub(r"url\(#([^)]+)\)", rf"url(#{prefix}-\1)", text)
    text = re.sub(r'href="#([^"]+)"', rf'href="#{prefix}-\1"', text)
    root = ET.fromstring(text)
    root.set("x", str(x))
    root.set("y", str(y))
    root.set("width", str(width))
    root.set("height", str(height))
    root.set("viewBox", view_box)
    root.set("preserveAspectRatio", "xMidYMid slice")
    return root


def element(tag, **attributes):
    node = ET.Element(f"{{{SVG}}}{tag}")
    for key, value in attributes.items():
        node.set(key.replace("_", "-"), str(value))
    return node


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    art_dir, out = sys.argv[1], sys.argv[2]

    icon = element("svg", width=256, height=256, viewBox="0 0 256 256")
    title = element("title")
    title.text = "Wiesenfund 3D"
    icon.append(title)

    # An egg: a rounder bottom and a narrower top, 96 wide and 132 high.
    egg_outline = ("M 184,100 C 214,100 232,150 232,184 C 232,214 210,232 184,232 "
                   "C 158,232 136,214 136,184 C 136,150 154,100 184,100 Z")
    defs = element("defs")
    clip = element("clipPath", id="icon-egg")
    clip.append(element("path", d=egg_outline))
    defs.append(clip)
    shade = element("radialGradient", id="icon-shade", cx="0.35", cy="0.3", r="0.8")
    shade.append(element("stop", offset="0.55", stop_color="#ffffff", stop_opacity="0"))
    shade.append(element("stop", offset="1", stop_color="#5a3a20", stop_opacity="0.35"))
    defs.append(shade)
    icon.append(defs)

    # The meadow the two stand on.
    icon.append(element("ellipse", cx=128, cy=224, rx=122, ry=26, fill="#7cc35a"))
    icon.append(element("ellipse", cx=128, cy=220, rx=108, ry=18, fill="#93d46e"))

    # The hare, sitting behind the egg on the left.
    icon.append(nested(art_dir, "Hase", "hase", -26, 8, 212, 212, "0 0 256 256"))

    # The egg: one side of the wrapped pattern, stretched over the egg's box.
    egg = element("g", clip_path="url(#icon-egg)")
    egg.append(nested(art_dir, "Buntei", "buntei", 136, 100, 96, 132, "64 0 256 256"))
    egg.append(element("path", d=egg_outline, fill="url(#icon-shade)"))
    icon.append(egg)
    icon.append(element("path", d=egg_outline, fill="none", stroke="#6b4a2a", stroke_width=3))

    ET.ElementTree(icon).write(out, encoding="utf-8", xml_declaration=True)


main()
