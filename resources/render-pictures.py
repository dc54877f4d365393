#!/usr/bin/env python3
"""Render every picture of the Kovtel CW Telemetry Decoder.

Run from the repository root:

    python3 resources/render-pictures.py

It rewrites, deterministically:

    resources/kovtel-name.bmp              92 x 22, 24-bit BMP, the name "КОВТЕЛ"
    resources/kovtel-name@2x.png           184 x 44, the same for high-DPI screens
    resources/satellite.png                100 x 131, 16-colour palette PNG
    resources/satellite@2x.png             200 x 262, full colour
    resources/icons/kovtel-decoder.svg     window icon (scalable, 256 x 256 view box)
    resources/icons/hicolor/<N>x<N>/apps/kovtel-decoder.png   N = 16 ... 256
    resources/icons/kovtel-about.svg       about-window icon
    resources/icons/kovtel-about-32.png, resources/icons/kovtel-about-64.png

Every picture is drawn here as SVG shapes (no text in the SVGs, no external
references) except the lettering of the name, which uses the DejaVu Sans
Condensed Bold font.

Needs only the Python 3 standard library plus these Debian packages:

    apt-get install -y imagemagick librsvg2-bin fonts-dejavu-extra

(`convert` from ImageMagick, `rsvg-convert` from librsvg2-bin, the font from
fonts-dejavu-extra.)
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "icons")
NAME_TEXT = "КОВТЕЛ"  # K-O-V-T-E-L in Cyrillic capitals
NAME_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"
LIGHT_BG = "#F0F0F0"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# PNG writing options that keep the output byte-for-byte reproducible
# (no time stamps, no file-name or date text chunks).
PNG_CLEAN = ["-strip", "-define", "png:exclude-chunks=date,time,tEXt,zTXt,iTXt"]


def run(*args):
    subprocess.run(list(args), check=True)


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"render-pictures: '{tool}' not found; "
                 "apt-get install -y imagemagick librsvg2-bin fonts-dejavu-extra")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def rasterise(svg_path, png_path, width, height):
    """SVG -> 8-bit RGBA PNG of exactly width x height pixels."""
    run("rsvg-convert", "-w", str(width), "-h", str(height), "-o", png_path, svg_path)


# ---------------------------------------------------------------------------
# 1. The name, "КОВТЕЛ", black on light grey.
# ---------------------------------------------------------------------------

def render_name(tmp):
    if not os.path.exists(NAME_FONT):
        sys.exit(f"render-pictures: font {NAME_FONT} missing; apt-get install -y fonts-dejavu-extra")
    # (width, height, point size, extra letter spacing): the 2x one is drawn
    # at double size from the font outlines, not scaled up.
    jobs = [
        (92, 22, 21, 0.5, os.path.join(tmp, "name-1x.png")),
        (184, 44, 41, 1.0, os.path.join(HERE, "kovtel-name@2x.png")),
    ]
    for width, height, points, spacing, out in jobs:
        run("convert", "-background", LIGHT_BG, "-fill", "black",
            "-font", NAME_FONT, "-pointsize", str(points), "-kerning", str(spacing),
            "label:" + NAME_TEXT,
            "-trim", "+repage",                      # to the ink only ...
            "-gravity", "center", "-background", LIGHT_BG,
            "-extent", f"{width}x{height}",           # ... then centred
            "-alpha", "off", "-type", "TrueColor", "-depth", "8",
            *PNG_CLEAN, "PNG24:" + out)
    run("convert", jobs[0][4], "-alpha", "off", "-type", "TrueColor",
        "-compress", "None", "BMP3:" + os.path.join(HERE, "kovtel-name.bmp"))


# ---------------------------------------------------------------------------
# 2. The satellite picture.
# ---------------------------------------------------------------------------

# The fixed 16-colour palette of the 1x picture.
SAT_PALETTE = {
    "bg": "#EFEFEF",
    "ink": "#1F2633",
    "steel_d": "#4A5361",
    "steel": "#8C96A3",
    "steel_l": "#C9D0D8",
    "white": "#FFFFFF",
    "gold_d": "#A8741A",
    "gold": "#DDA53A",
    "gold_l": "#F5D58A",
    "cell_d": "#1D3B7A",
    "cell": "#2E5FB8",
    "cell_l": "#7FA6EA",
    "led": "#35D06A",
    "led_d": "#1B6B3A",
    "mid": "#6E7886",
    "haze": "#DADDE1",
}


def satellite_svg(crisp):
    """A small cube satellite seen face on: a gold-foiled body between cubesat
    rails, solar panels above and below, four whip antennas. Drawn on a
    100 x 131 grid, so that at 1x every edge lies on a pixel edge."""
    c = SAT_PALETTE
    out = []
    add = out.append
    add('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="131" '
        'viewBox="0 0 100 131">')
    add(f'<rect width="100" height="131" fill="{c["bg"]}"/>')

    # Whip antennas: from the side rails, outwards at a 1:2 slope.
    line_mode = ' shape-rendering="crispEdges"' if crisp else ''
    add(f'<g stroke="{c["steel_d"]}" stroke-width="1.2" stroke-linecap="round"{line_mode}>')
    for (x0, y0, x1, y1) in ((31, 51.5, 7, 39.5), (69, 51.5, 93, 39.5),
                             (31, 79.5, 7, 91.5), (69, 79.5, 93, 91.5)):
        add(f'<line x1="{x0}" y1="{y0}" x2="{x1}" y2="{y1}"/>')
    add('</g>')
    for (x, y) in ((7, 39.5), (93, 39.5), (7, 91.5), (93, 91.5)):
        add(f'<circle cx="{x}" cy="{y}" r="1.8" fill="{c["ink"]}"/>')

    # Solar panels: 3 x 4 cells of 14 x 8, one-pixel gaps, dark frame.
    def panel(top):
        add(f'<rect x="27" y="{top}" width="46" height="37" fill="{c["ink"]}"/>')
        add(f'<rect x="28" y="{top + 1}" width="44" height="35" fill="{c["steel_d"]}"/>')
        for col in range(3):
            for row in range(4):
                x = 28 + col * 15
                y = top + 1 + row * 9
                add(f'<rect x="{x}" y="{y}" width="14" height="8" fill="{c["cell"]}"/>')
                add(f'<rect x="{x}" y="{y + 6}" width="14" height="2" fill="{c["cell_d"]}"/>')
                add(f'<rect x="{x + 1}" y="{y + 1}" width="4" height="1" fill="{c["cell_l"]}"/>')
    panel(5)
    panel(89)

    # Booms between the panels and the body.
    for (y, h) in ((42, 5), (84, 5)):
        add(f'<rect x="46" y="{y}" width="8" height="{h}" fill="{c["ink"]}"/>')
        add(f'<rect x="47" y="{y}" width="6" height="{h}" fill="{c["steel"]}"/>')
        add(f'<rect x="47" y="{y}" width="2" height="{h}" fill="{c["steel_l"]}"/>')

    # Body: 38 x 37 box with rails on the sides, gold foil between them.
    add(f'<rect x="31" y="47" width="38" height="37" fill="{c["ink"]}"/>')
    add(f'<rect x="32" y="48" width="36" height="35" fill="{c["steel"]}"/>')
    for x in (32, 64):                                   # side rails
        add(f'<rect x="{x}" y="48" width="4" height="35" fill="{c["steel"]}"/>')
        add(f'<rect x="{x}" y="48" width="1" height="35" fill="{c["steel_l"]}"/>')
        add(f'<rect x="{x + 3}" y="48" width="1" height="35" fill="{c["mid"]}"/>')
    for y in (48, 80):                                   # top and bottom frame
        add(f'<rect x="36" y="{y}" width="28" height="3" fill="{c["steel"]}"/>')
        add(f'<rect x="36" y="{y}" width="28" height="1" fill="{c["steel_l"]}"/>')
        add(f'<rect x="36" y="{y + 2}" width="28" height="1" fill="{c["mid"]}"/>')
    # Gold foil face with a light upper-left and a shaded lower-right.
    add(f'<rect x="36" y="51" width="28" height="29" fill="{c["gold"]}"/>')
    add(f'<polygon points="36,51 50,51 36,63" fill="{c["gold_l"]}"/>')
    add(f'<polygon points="64,80 64,68 52,80" fill="{c["gold_d"]}"/>')
    # Camera / sensor lens.
    add(f'<circle cx="50" cy="60.5" r="6" fill="{c["ink"]}"/>')
    add(f'<circle cx="50" cy="60.5" r="4.2" fill="{c["cell_d"]}"/>')
    add(f'<circle cx="50" cy="60.5" r="2.2" fill="{c["cell"]}"/>')
    add(f'<rect x="47" y="57" width="2" height="2" fill="{c["white"]}"/>')
    # Beacon lamps spelling K in Morse (dah-dit-dah) on a dark strip.
    add(f'<rect x="39" y="70" width="22" height="6" fill="{c["ink"]}"/>')
    for (x, w) in ((41, 6), (49, 2), (53, 6)):
        add(f'<rect x="{x}" y="72" width="{w}" height="2" fill="{c["led"]}"/>')
        add(f'<rect x="{x}" y="73" width="{w}" height="1" fill="{c["led_d"]}"/>')
    add('</svg>')
    return "\n".join(out) + "\n"


def render_satellite(tmp):
    crisp = os.path.join(tmp, "satellite-1x.svg")
    smooth = os.path.join(tmp, "satellite-2x.svg")
    write(crisp, satellite_svg(crisp=True))
    write(smooth, satellite_svg(crisp=False))

    # The 16 colours as a 16 x 1 picture, to map the 1x render onto.
    palette = os.path.join(tmp, "palette.png")
    run("convert", *[f"xc:{v}" for v in SAT_PALETTE.values()], "+append", palette)

    raw = os.path.join(tmp, "satellite-1x.png")
    rasterise(crisp, raw, 100, 131)
    run("convert", raw, "-background", SAT_PALETTE["bg"], "-alpha", "remove", "-alpha", "off",
        "+dither", "-remap", palette, *PNG_CLEAN, "PNG8:" + os.path.join(HERE, "satellite.png"))

    raw2 = os.path.join(tmp, "satellite-2x.png")
    rasterise(smooth, raw2, 200, 262)
    run("convert", raw2, "-background", SAT_PALETTE["bg"], "-alpha", "remove", "-alpha", "off",
        *PNG_CLEAN, "PNG24:" + os.path.join(HERE, "satellite@2x.png"))


# ---------------------------------------------------------------------------
# 3. The icons.
# ---------------------------------------------------------------------------

def icon_svg(about=False, small=False):
    """The window icon on a 256 x 256 view box: a navy disc, a satellite with
    two solar wings and an antenna sending waves, and K in Morse (dah-dit-dah)
    below it. `about` puts an "i" badge where the Morse letter was. `small` is
    a simpler cut for 16 px, placed pixel by pixel."""
    out = []
    add = out.append
    add('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">')
    add('<defs>'
        '<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#2D5C9E"/><stop offset="1" stop-color="#15305C"/>'
        '</linearGradient>'
        '</defs>')
    add('<circle cx="128" cy="128" r="120" fill="url(#sky)"/>')

    def waves(cx, cy, radii, width, spread=38):
        a = math.radians(spread)
        for r in radii:
            dx, dy = r * math.cos(a), r * math.sin(a)
            for side in (-1, 1):
                x = cx + side * dx
                add(f'<path d="M {x:.2f} {cy - dy:.2f} A {r} {r} 0 0 {1 if side > 0 else 0} '
                    f'{x:.2f} {cy + dy:.2f}" fill="none" stroke="#FFFFFF" '
                    f'stroke-width="{width}" stroke-linecap="round"/>')

    def morse(y, h, dash, dot, gap, rounded):
        x = 128 - (dash + gap + dot + gap + dash) / 2
        for w in (dash, dot, dash):
            rx = f' rx="{h / 2}"' if rounded else ''
            add(f'<rect x="{x}" y="{y}" width="{w}" height="{h}"{rx} fill="#FFD166"/>')
            x += w + gap

    if not small:
        add('<circle cx="128" cy="128" r="114" fill="none" stroke="#FFFFFF" '
            'stroke-opacity="0.12" stroke-width="4"/>')
        waves(128, 56, (26, 44), 9)
        add('<rect x="124" y="56" width="8" height="40" fill="#E6ECF2"/>')
        add('<circle cx="128" cy="56" r="10" fill="#FFFFFF"/>')
        # Solar wings with a cell grid, joined to the body by a boom.
        for x in (26, 160):
            add(f'<rect x="{x}" y="100" width="70" height="48" rx="4" fill="#5BA4F5"/>')
            add(f'<rect x="{x}" y="136" width="70" height="12" fill="#3F86DA"/>')
            for gx in (x + 22, x + 46):
                add(f'<rect x="{gx}" y="100" width="4" height="48" fill="#1F4F8F"/>')
            add(f'<rect x="{x}" y="122" width="70" height="4" fill="#1F4F8F"/>')
        add('<rect x="92" y="118" width="72" height="12" fill="#C9D3DE"/>')
        # Body: gold box with a shaded side and a lens.
        add('<rect x="100" y="92" width="56" height="64" rx="6" fill="#F6B93B"/>')
        add('<path d="M 134.7 92 H 150 Q 156 92 156 98 V 150 Q 156 156 150 156 H 134.7 Z" '
            'fill="#D98E1F"/>')
        add('<circle cx="128" cy="124" r="13" fill="#1B2A44"/>')
        add('<circle cx="124" cy="120" r="4" fill="#9CC7FF"/>')
        if not about:
            morse(184, 18, 44, 18, 16, rounded=True)
    else:
        # Drawn pixel by pixel for 16 px: one grid unit of 16 is one pixel.
        def px(x, y, w, h, fill):
            add(f'<rect x="{x * 16}" y="{y * 16}" width="{w * 16}" height="{h * 16}" fill="{fill}"/>')
        px(7, 2, 2, 2, "#E6ECF2")                          # mast
        for x in (1, 11):                                  # wings, split by a spar
            px(x, 5, 4, 3, "#5BA4F5")
            px(x, 6, 4, 1, "#2F6FC0")
        px(5, 6, 1, 1, "#C9D3DE")                          # booms
        px(10, 6, 1, 1, "#C9D3DE")
        px(6, 4, 4, 5, "#F6B93B")                          # body
        px(9, 4, 1, 5, "#D98E1F")
        px(7, 5, 2, 2, "#1B2A44")                          # lens
        if not about:
            for (x, w) in ((2, 4), (7, 2), (10, 4)):       # K: dah-dit-dah
                px(x, 10, w, 2, "#FFD166")

    if about:
        # The "i" badge, lower right, inside the 256 x 256 box.
        cx, cy, r = 194, 194, 50
        add(f'<circle cx="{cx}" cy="{cy}" r="{r + 8}" fill="#FFFFFF"/>')
        add(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="#2E9E5B"/>')
        add(f'<circle cx="{cx}" cy="{cy - 22}" r="8" fill="#FFFFFF"/>')
        add(f'<rect x="{cx - 7}" y="{cy - 8}" width="14" height="38" rx="5" fill="#FFFFFF"/>')
    add('</svg>')
    return "\n".join(out) + "\n"


def png_icon(svg_path, out, size, tmp):
    raw = os.path.join(tmp, f"icon-{size}.png")
    rasterise(svg_path, raw, size, size)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    run("convert", raw, *PNG_CLEAN, "PNG32:" + out)


def render_icons(tmp):
    main_svg = os.path.join(ICONS, "kovtel-decoder.svg")
    about_svg = os.path.join(ICONS, "kovtel-about.svg")
    write(main_svg, icon_svg())
    write(about_svg, icon_svg(about=True))
    small_svg = os.path.join(tmp, "kovtel-decoder-small.svg")
    write(small_svg, icon_svg(small=True))
    for n in HICOLOR_SIZES:
        src = small_svg if n == 16 else main_svg
        png_icon(src, os.path.join(ICONS, "hicolor", f"{n}x{n}", "apps", "kovtel-decoder.png"), n, tmp)
    for n in (32, 64):
        png_icon(about_svg, os.path.join(ICONS, f"kovtel-about-{n}.png"), n, tmp)


def main():
    for tool in ("convert", "rsvg-convert"):
        need(tool)
    with tempfile.TemporaryDirectory(prefix="kovtel-pictures-") as tmp:
        render_name(tmp)
        render_satellite(tmp)
        render_icons(tmp)


if __name__ == "__main__":
    main()
