"""Screenshots of the X display and the few pixel checks the tests make on them."""

import dataclasses
import os
import subprocess


@dataclasses.dataclass
class Image:
    width: int
    height: int
    rgb: bytes  # 3 bytes a pixel, rows top to bottom

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def region(self, x, y, w, h):
        """Pixels of the rectangle, clipped to the image."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        for yy in range(y0, y1):
            row = (yy * self.width) * 3
            for xx in range(x0, x1):
                i = row + xx * 3
                yield tuple(self.rgb[i:i + 3])

    def count(self, colour, tolerance=6, box=None):
        x, y, w, h = box or (0, 0, self.width, self.height)
        return sum(1 for p in self.region(x, y, w, h) if close(p, colour, tolerance))

    def bounding_box(self, colour, tolerance=6, box=None):
        """(x, y, w, h) of the pixels of `colour` inside `box`, or None."""
        bx, by, bw, bh = box or (0, 0, self.width, self.height)
        xs, ys = [], []
        for yy in range(max(0, by), min(self.height, by + bh)):
            for xx in range(max(0, bx), min(self.width, bx + bw)):
                if close(self.pixel(xx, yy), colour, tolerance):
                    xs.append(xx)
                    ys.append(yy)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def close(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def screenshot(display_env, png_path):
    """Captures the whole screen to `png_path` and returns its pixels."""
    env = {**os.environ, **display_env}
    subprocess.run(["import", "-window", "root", str(png_path)], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    size = subprocess.run(["identify", "-format", "%w %h", str(png_path)], env=env, check=True,
                          capture_output=True, text=True, timeout=30).stdout.split()
    raw = subprocess.run(["convert", str(png_path), "-depth", "8", "rgb:-"], env=env, check=True,
                         capture_output=True, timeout=30).stdout
    width, height = int(size[0]), int(size[1])
    assert len(raw) == width * height * 3, "unexpected screenshot size"
    return Image(width, height, raw)
