#!/usr/bin/env python3
"""Pack the drawn icon sizes into the Windows and macOS icon files.

Run from the repository root after resources/render-pictures.py:

    python3 scripts/platform_icons.py

It rewrites, deterministically, from resources/icons/hicolor/<N>x<N>/apps/kovtel-decoder.png:

    resources/platform/kovtel-decoder.ico    16, 24, 32, 48, 64, 128 and 256 pixels
    resources/platform/kovtel-decoder.icns   16, 32, 64, 128 and 256 pixels

Both formats hold PNG images as they are (Windows Vista and later, macOS 10.7 and later
read them), so the standard library is all it needs.
"""

import struct
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ICONS = ROOT / "resources" / "icons" / "hicolor"
OUT = ROOT / "resources" / "platform"


def png(size):
    return (ICONS / f"{size}x{size}" / "apps" / "kovtel-decoder.png").read_bytes()


def ico(sizes):
    images = [png(size) for size in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        side = size if size < 256 else 0  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)


def icns(types):
    body = b""
    for kind, size in types:
        image = png(size)
        body += kind + struct.pack(">I", 8 + len(image)) + image
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "kovtel-decoder.ico").write_bytes(ico([16, 24, 32, 48, 64, 128, 256]))
    (OUT / "kovtel-decoder.icns").write_bytes(
        icns([(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256)]))


if __name__ == "__main__":
    main()
