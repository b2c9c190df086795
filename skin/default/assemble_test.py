#!/usr/bin/python3
"""The assembled skin carries each picture unchanged: every bitmap item, read back as a .bmp, and every icon
image, read back from its .ico, has the pixels of its PNG. Debian's python3-pil reads both sides, so the
check does not rest on the assembler's own reader."""
import io
import re
import sys
import tempfile
import unittest
from pathlib import Path

from PIL import Image

sys.dont_write_bytecode = True  # the test writes nothing beside its sources
import assemble  # noqa: E402

HERE = Path(__file__).resolve().parent
PICTURES = HERE / "pictures"


def items(xml, section):
    body = re.search(rf"<{section}>(.*?)</{section}>", xml, re.S).group(1)
    return re.findall(r'<\w+ id="(\d+)"[^>]*dt:dt="bin.hex">([0-9a-f]+)</\w+>', body)


class AssembledSkin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = (HERE / "ui.xml.in").read_text(encoding="utf-8")
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "ui.xml"
            assemble.main([str(HERE / "ui.xml.in"), str(PICTURES), str(out)])
            cls.xml = out.read_text(encoding="utf-8")

    def pairs(self, section):
        """(source src text, bin.hex content) of each picture item of the section, every one built."""
        sources = dict(re.findall(r'res="(\d+)"[^>]*?src="([^"]+)"', re.search(
            rf"<{section}>(.*?)</{section}>", self.source, re.S).group(1)))
        built = items(self.xml, section)
        self.assertEqual(len(built), len(sources))
        return [(str(int(key) - 0xFFFF0000), sources[str(int(key) - 0xFFFF0000)], data) for key, data in built]

    def test_bitmaps_keep_their_pixels(self):
        for number, src, data in self.pairs("bitmaps"):
            with self.subTest(bitmap=number):
                shipped = Image.open(io.BytesIO(bytes.fromhex(data)))
                self.assertEqual(shipped.format, "BMP")
                png = Image.open(PICTURES / src).convert("RGB")
                self.assertEqual(shipped.convert("RGB").tobytes(), png.tobytes())

    def test_icons_keep_their_pixels_and_their_clear_areas(self):
        for number, src, data in self.pairs("icons"):
            for part in src.split():
                name, frame = re.fullmatch(r"([\w.-]+?)(?:\[(\d+)\])?", part).groups()
                png = Image.open(PICTURES / name).convert("RGBA")
                size = png.height
                k = int(frame or 0)
                want = png.crop((k * size, 0, (k + 1) * size, size))
                with self.subTest(icon=number, size=size):
                    ico = Image.open(io.BytesIO(bytes.fromhex(data)))
                    self.assertIn((size, size), ico.info["sizes"])
                    got = ico.ico.getimage((size, size)).convert("RGBA")
                    for (r, g, b, a), (r2, g2, b2, a2) in zip(want.getdata(), got.getdata()):
                        if a >= 128:
                            self.assertEqual((r, g, b), (r2, g2, b2))
                        self.assertEqual(a >= 128, a2 >= 128)

    def test_resource_numbers_become_keys_and_comments_stay_behind(self):
        dialogs = re.search(r"<dialogs>(.*?)</dialogs>", self.xml, re.S).group(1)
        self.assertIn('<dialog id="4294931761"', dialogs)  # 30001
        for section in ("dialogs", "bitmaps", "icons", "strings", "colors", "variables", "init"):
            body = re.search(rf"<{section}>(.*?)</{section}>", self.xml, re.S).group(1)
            self.assertNotIn("<!--", body, section)


if __name__ == "__main__":
    unittest.main()
