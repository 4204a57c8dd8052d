#!/usr/bin/env python3
"""Seed corpora and dictionaries of the in-process fuzz targets.

    fuzz/make_corpus.py ROOT WORK

Writes WORK/seeds/<target>/ and WORK/dict/<target>.dict for every target but
image_check (fuzz/run.sh assembles its seeds from the test programs). Pictures are
made here: BMP files of every depth and layout, image strings, and JPEG files encoded
by cjpeg (package libjpeg-turbo-progs) from pictures drawn here; nothing is fetched.
"""
import os
import re
import struct
import subprocess
import sys

root, work = sys.argv[1], sys.argv[2]


def out(target, name, data):
    d = os.path.join(work, "seeds", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def dictionary(target, words):
    os.makedirs(os.path.join(work, "dict"), exist_ok=True)
    with open(os.path.join(work, "dict", target + ".dict"), "w") as f:
        for i, w in enumerate(words):
            b = w if isinstance(w, bytes) else w.encode()
            f.write('w%d="%s"\n' % (i, "".join("\\x%02x" % c for c in b)))


# ---------------------------------------------------------------- pictures

def pixel(x, y, w, h):
    """Four quadrants: red, green / blue, white."""
    top, left = y < h // 2, x < w // 2
    return (255, 0, 0) if top and left else (0, 255, 0) if top else (0, 0, 255) if left else (255, 255, 255)


def dib(w, h, bits, top_down=False, info_size=40, compression=0, used=0):
    """A bitmap (info header, colour table, rows) of the quadrant picture."""
    entries = {1: 2, 4: 16, 8: 256}.get(bits, 0)
    if used:
        entries = used
    palette = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    palette += [(i, i, i) for i in range(max(0, entries - len(palette)))]
    palette = palette[:entries]
    stride = (w * bits + 31) // 32 * 4
    rows = []
    for r in range(h):
        y = r if top_down else h - 1 - r
        row = bytearray(stride)
        for x in range(w):
            rgb = pixel(x, y, w, h)
            if bits == 24:
                row[3 * x:3 * x + 3] = bytes((rgb[2], rgb[1], rgb[0]))
            elif bits == 32:
                row[4 * x:4 * x + 4] = bytes((rgb[2], rgb[1], rgb[0], 0))
            else:
                idx = palette.index(rgb) if rgb in palette else 1
                if bits == 8:
                    row[x] = idx
                elif bits == 4:
                    row[x // 2] |= idx << (4 if x % 2 == 0 else 0)
                else:
                    row[x // 8] |= (idx & 1) << (7 - x % 8)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
        table = b"".join(bytes((b, g, r)) for r, g, b in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, w, -h if top_down else h, 1, bits, compression,
                           len(pixels), 2835, 2835, used, 0)
        info += bytes(info_size - 40)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return info, table, pixels


def bmp_file(*args, **kw):
    info, table, pixels = dib(*args, **kw)
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + table + pixels


def image_string(w, h, bits, top_down=False):
    info, table, pixels = dib(w, h, bits, top_down)
    return struct.pack("<IIiiII", 0, 0, w, h, len(table), len(pixels)) + info + table + pixels


def rle8_file(w, h):
    """An 8-bit run-length-encoded file: one run per row, end of bitmap."""
    body = b"".join(bytes((w, 2, 0, 0)) for _ in range(h)) + b"\x00\x01"
    info, table, _ = dib(w, h, 8)
    info = info[:16] + struct.pack("<II", 1, len(body)) + info[24:]
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(body), 0, 0, offset) + info + table + body


for bits in (1, 4, 8, 24, 32):
    out("bmp_reader", "q%d.bmp" % bits, bmp_file(9, 7, bits))
    out("bmp_reader", "q%d_top.bmp" % bits, bmp_file(6, 5, bits, top_down=True))
for size in (12, 64, 108, 124):
    out("bmp_reader", "h%d.bmp" % size, bmp_file(5, 4, 24 if size == 12 else 8, info_size=size))
out("bmp_reader", "used3.bmp", bmp_file(4, 4, 8, used=3))
out("bmp_reader", "rle8.bmp", rle8_file(8, 4))
dictionary("bmp_reader", [b"BM", struct.pack("<I", 40), struct.pack("<I", 12), struct.pack("<I", 108),
                          struct.pack("<I", 124), struct.pack("<I", 64), b"\x01\x00", b"\x04\x00",
                          b"\x08\x00", b"\x18\x00", b"\x20\x00", struct.pack("<I", 1), struct.pack("<I", 2),
                          struct.pack("<I", 3), b"BGRs", b"\x00\x00", b"\x00\x01", b"\x00\x02",
                          b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\xff\xff\xff\xff"])

for bits in (1, 4, 8, 24):
    out("picture_string", "s%d" % bits, image_string(9, 7, bits))
    out("picture_string", "s%d_top" % bits, image_string(5, 3, bits, top_down=True))
old = struct.pack("<iii", 3, 2, 24) + b"".join(struct.pack("<I", 0x00FF0000 >> i) for i in range(6))
out("picture_string", "old", old)
dictionary("picture_string", [bytes(8), struct.pack("<I", 40), b"\x01\x00", b"\x04\x00", b"\x08\x00",
                              b"\x18\x00", b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\xff\xff\xff\xff",
                              b"\xff\x7f\x00\x00", b"\x00\x80\x00\x00"])

# JPEG: the quadrants as PPM and PGM, through cjpeg in several modes.
tmp = os.path.join(work, "tmp")
os.makedirs(tmp, exist_ok=True)
for name, (w, h) in (("small", (16, 16)), ("odd", (37, 21))):
    ppm = b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(pixel(x, y, w, h)) for y in range(h) for x in range(w))
    pgm = b"P5\n%d %d\n255\n" % (w, h) + bytes(sum(pixel(x, y, w, h)) // 3 for y in range(h) for x in range(w))
    for kind, src in (("rgb", ppm), ("grey", pgm)):
        path = os.path.join(tmp, "%s_%s.pnm" % (name, kind))
        with open(path, "wb") as f:
            f.write(src)
        for mode, opts in (("base", []), ("prog", ["-progressive"]), ("opt", ["-optimize", "-restart", "1"]),
                           ("q10", ["-quality", "10", "-sample", "2x2"])):
            data = subprocess.run(["cjpeg"] + opts + [path], check=True, capture_output=True).stdout
            out("jpeg_reader", "%s_%s_%s.jpg" % (name, kind, mode), data)
dictionary("jpeg_reader", [b"\xff\xd8", b"\xff\xd9", b"\xff\xc0", b"\xff\xc1", b"\xff\xc2", b"\xff\xc4",
                           b"\xff\xda", b"\xff\xdb", b"\xff\xdd", b"\xff\xe0", b"\xff\xfe", b"\xff\xd0",
                           b"JFIF\x00", b"\x00\x10", b"\x4e\x20", b"\xff\xff", b"\x01\x11\x00",
                           b"\x03\x01\x22\x00", b"\x00\x3f\x00"])

# ---------------------------------------------------------------- input scripts

verbs = ["type", "answer", "choose", "key", "click", "dblclick", "down", "up", "move", "menu", "close",
         "quit", "focus", "resize", "wait", "snapshot", "right", "middle", "shift", "ctrl", "shift+", "ctrl+",
         "Enter", "Esc", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn",
         "Ins", "Del", "F1", "F10", "F11", "F12", "\\n", "\\t", "\\\\", "#", "\r\n", "32767", "-32768", "\xe9"]
dictionary("input_script", verbs)
out("input_script", "every_verb", "type Hello, world\\n\nkey shift+Tab\nkey ctrl+F4\nclick 10 20 right shift\n"
    "dblclick 1 2\ndown 3 4 middle\nup 3 4\nmove 5 6 ctrl\nmenu 10002\nfocus 1\nresize 640 480\n"
    "wait 10\nsnapshot one\nanswer OK\nchoose Yes\nclose\nquit\n")
out("input_script", "comments", "# a comment\n\n   key Enter   # after\r\ntype caf\xc3\xa9\n")
with open(os.path.join(root, "examples/ledger/tour.script"), "rb") as f:
    out("input_script", "tour", f.read())

# ---------------------------------------------------------------- object calls

with open(os.path.join(root, "src/winsys/object.cpp")) as f:
    src = f.read()
names = set()
for text in re.findall(r'"([^"\n]*\|[^"\n]*)"', src):
    for field in text.split("|"):
        if field and not field.isdigit():
            names.add(field)
methods = [str(m) for m in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 99)]
dictionary("object_call", sorted(names) + [m + " " for m in methods] + ["|", " =\n", "\n", " 1e300", " -1e300",
                                                                        " 2147483647", " nan", " 0.5"])
sessions = {
    "window": "0 0\n\n\n1 1 10 10 300 200\n2 =\ntitle|rectangle\nHello\n20 20 400 300\n4 =\n\n\n\n3 =\n"
              "title|rectangle|screen\n\n\n",
    "graphic": "0 0\n\n\n0 0\n2 =\nrectangle\n\n0 0 100 100\n4 =\n\n\n\n3 =\nrectangle|visible\n\n\n6 =\n\n\n\n",
    "control": "0 0\n\n\n2 1 0\n2 =\ntext\nsome text\n\n3 =\ntext\n\n\n",
    "textedit": "0 0\n\n\n2 8 0\n22 =\n\nfirst paragraph\n\n3 =\nline\n\n1\n",
    "sysinfo": "9 0\ndisplay size|machine\n\n\n",
    "menu": "0 0\n\n\n3 0 0\n2 =\ntext\nFile\n\n",
}
for name, text in sessions.items():
    out("object_call", name, text)

commands = ["stt", "sdt", "aaw", "afw", "DISMISS SPLASH", "dialog", "DEBUG", "debug", "SEGMENT COUNT",
            "CHECK STOP KEY", "CHECK NULL", "\n"]
dictionary("control_string", commands)
for i, c in enumerate(commands[:-1]):
    out("control_string", "c%d" % i, c + "\nargument")

# ---------------------------------------------------------------- program lines

lines = ['10 PRINT "Hello, ""world"""', "20 IF A<=B AND C<>D THEN X=1.5E+10 ELSE Y$=Z$", "30 REM ! comment",
         "1234567 LET A=.5", "40 A(1,2)=B[3]^2/4-5*6+7&8#9;10:11?{}", "50 X=1.2.3 Y=1e Z=1ex \"open",
         "  \t", "60 name_with_under=1", "70 a$=\"\"\"\"", "!"]
for i, l in enumerate(lines):
    out("tokenizer", "l%d" % i, l)
dictionary("tokenizer", ["<=", ">=", "<>", "=<", "=>", "><", "E+", "e-", "\"\"", "$", "!", ".", "_",
                         "999999", "1000000", "REM", "THEN"])
