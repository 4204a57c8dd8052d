"""Writes the benchmark's input pictures as PPM files: a 4000 x 3000 photo-like
picture (smooth gradients with fine texture) and a 1024 x 768 one."""
import random
import sys


def picture(path, w, h):
    rnd = random.Random(7)
    base = bytes(v for x in range(w) for v in (x * 255 // w, (x * 3) & 255, 255 - x * 255 // w))
    noise = [int.from_bytes(bytes(rnd.randrange(8) for _ in range(3 * w)), "little") for _ in range(32)]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for y in range(h):
            shift = bytes((v + y * 256 // h) & 255 for v in range(256))
            row = int.from_bytes(base.translate(shift), "little") ^ noise[y % 32]
            f.write(row.to_bytes(3 * w, "little"))


picture(sys.argv[1] + "/photo.ppm", 4000, 3000)
picture(sys.argv[1] + "/picture.ppm", 1024, 768)
