#!/usr/bin/env python3
"""Draws the demo installer's splash image: a 400 x 250 PNG with the name."""
import sys

from PIL import Image, ImageDraw

out = sys.argv[1]
title = sys.argv[2] if len(sys.argv) > 2 else "Tessaron Demo"
image = Image.new("RGB", (400, 250), (24, 52, 96))
draw = ImageDraw.Draw(image)
for y in range(250):
    shade = 96 + y // 3
    draw.line([(0, y), (399, y)], fill=(24, 52, min(shade, 200)))
draw.rectangle([20, 20, 379, 229], outline=(230, 230, 240), width=2)
draw.text((40, 110), title, fill=(255, 255, 255))
draw.text((40, 140), "installing...", fill=(200, 210, 230))
image.save(out)
