#!/usr/bin/python3
"""Draws every picture of the shipped skin into this folder as PNG.

Each picture is a small function below; the output depends on nothing but this file, so running it again
gives the same pixels. `draw.py --check` draws into memory and reports each PNG here whose pixels differ.
Bitmaps are RGB: a colour that the skin marks transparent is painted as such (pure green 0x00FF00 for the
image lists built with a green mask, magenta 0xFF00FF for the others). Icons are RGBA.
"""
import math
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

GREEN = (0, 255, 0)
MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
FACE = (236, 240, 244)
PANEL = (250, 251, 252)
BRAND = (22, 110, 160)
BRAND_DARK = (12, 66, 104)
BRAND_LIGHT = (120, 184, 222)
OK = (46, 160, 88)
DANGER = (204, 58, 44)
WARN = (232, 168, 36)
TEXT = (32, 40, 52)
BORDER = (132, 150, 168)
DISABLED = (196, 202, 208)
DISABLED_TEXT = (150, 156, 162)

# Button states in strip order: normal, pressed, hover, focus, disabled.
BUTTON_STATES = [
    ((250, 252, 254), (214, 224, 234), BORDER),
    ((176, 198, 218), (206, 222, 236), BRAND_DARK),
    ((255, 255, 255), (200, 226, 244), BRAND),
    ((244, 248, 252), (208, 222, 236), BRAND),
    (FACE, FACE, DISABLED),
]


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def gradient(draw, box, top, bottom):
    x0, y0, x1, y1 = box
    h = max(1, y1 - y0)
    for y in range(y0, y1):
        draw.line([(x0, y), (x1 - 1, y)], fill=mix(top, bottom, (y - y0) / max(1, h - 1)))


def strip(count, w, h, paint, background):
    """A horizontal strip of count images w x h; paint(draw, i, x0) draws image i at x0."""
    im = Image.new("RGB", (count * w, h), background)
    d = ImageDraw.Draw(im)
    for i in range(count):
        paint(d, i, i * w)
    return im


def face(d, box, state, radius=3):
    """A button face of one state inside box (inclusive corners), corners left in the mask colour."""
    top, bottom, edge = BUTTON_STATES[state]
    x0, y0, x1, y1 = box
    inner = Image.new("RGB", (x1 - x0 + 1, y1 - y0 + 1))
    gradient(ImageDraw.Draw(inner), (0, 0, inner.width, inner.height), top, bottom)
    mask = Image.new("L", inner.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, inner.width - 1, inner.height - 1), radius, fill=255)
    d._image.paste(inner, (x0, y0), mask)
    d.rounded_rectangle(box, radius, outline=edge)


# Scroll bar parts and the combo button: four states in the order disabled, normal, pressed, hot (mouse
# over), the index each part draws; scroll bar images are drawn for a vertical bar.
SCROLL_STATES = [(236, 238, 240), (226, 232, 238), (168, 196, 222), (206, 224, 240)]
SCROLL_GLYPH = [DISABLED, BRAND_DARK, WHITE, BRAND]
SCROLL_DISABLED = 0


def arrow(up):
    def paint(d, i, x):
        d.rectangle((x, 0, x + 16, 16), fill=SCROLL_STATES[i], outline=BORDER if i != SCROLL_DISABLED else DISABLED)
        tip, base = (5, 11) if up else (11, 5)
        d.polygon([(x + 8, tip), (x + 4, base), (x + 12, base)], fill=SCROLL_GLYPH[i])

    return strip(4, 17, 17, paint, GREEN)


def scroll_span():
    return strip(4, 17, 1, lambda d, i, x: (d.line([(x, 0), (x + 16, 0)], fill=mix(SCROLL_STATES[i], WHITE, 0.5)),
                                            d.point((x, 0), fill=BORDER), d.point((x + 16, 0), fill=BORDER)), GREEN)


def scroll_thumb():
    def paint(d, i, x):
        d.rectangle((x + 1, 0, x + 15, 8), fill=SCROLL_STATES[i])
        d.line([(x + 1, 0), (x + 15, 0)], fill=BORDER)
        d.line([(x + 1, 8), (x + 15, 8)], fill=BORDER)
        d.line([(x + 1, 0), (x + 1, 8)], fill=BORDER)
        d.line([(x + 15, 0), (x + 15, 8)], fill=BORDER)

    return strip(4, 17, 9, paint, GREEN)


def thumb_grip():
    def paint(d, i, x):
        for y in (0, 2, 4):
            d.line([(x + 1, y), (x + 6, y)], fill=SCROLL_GLYPH[i])

    return strip(4, 8, 6, paint, GREEN)


def caption_button(glyph):
    """28 x 15 caption buttons in the five button states: close, minimise or maximise."""

    def paint(d, i, x):
        face(d, (x, 0, x + 27, 14), i, 2)
        ink = BUTTON_STATES[i][2] if i != 4 else DISABLED_TEXT
        if glyph == "close":
            d.line([(x + 10, 3), (x + 17, 10)], fill=ink, width=2)
            d.line([(x + 17, 3), (x + 10, 10)], fill=ink, width=2)
        elif glyph == "minimise":
            d.rectangle((x + 9, 9, x + 18, 10), fill=ink)
        else:
            d.rectangle((x + 9, 3, x + 18, 11), outline=ink)
            d.line([(x + 9, 4), (x + 18, 4)], fill=ink)

    return strip(5, 28, 15, paint, GREEN)


# Check boxes and radios: fill, edge and mark of off and on, pressed, hover and disabled, two images each.
TOGGLE_LOOKS = [((255, 255, 255), BORDER, BRAND_DARK), ((214, 226, 238), BRAND_DARK, BRAND_DARK),
                ((236, 246, 255), BRAND, BRAND), (FACE, DISABLED, DISABLED_TEXT)]


def toggles(box, mark, background):
    """0 off, 1 on, 2/3 pressed, 4/5 hover, 6/7 disabled; 15 x 15 each."""

    def paint(d, i, x):
        fill, edge, ink = TOGGLE_LOOKS[i // 2]
        box(d, x, fill, edge)
        if i % 2:
            mark(d, x, ink)

    return strip(8, 15, 15, paint, background)


def check_boxes():
    return toggles(lambda d, x, fill, edge: d.rectangle((x + 1, 1, x + 13, 13), fill=fill, outline=edge),
                   lambda d, x, ink: d.line([(x + 4, 7), (x + 6, 10), (x + 11, 4)], fill=ink, width=2), GREEN)


def radios():
    return toggles(lambda d, x, fill, edge: d.ellipse((x + 1, 1, x + 13, 13), fill=fill, outline=edge),
                   lambda d, x, ink: d.ellipse((x + 4, 4, x + 10, 10), fill=ink), MAGENTA)


def combo_buttons():
    """The drop-down button of a combo box, 17 x 20, in the scroll bar's state order."""

    def paint(d, i, x):
        d.rectangle((x, 0, x + 16, 19), fill=SCROLL_STATES[i], outline=BORDER if i != SCROLL_DISABLED else DISABLED)
        d.polygon([(x + 5, 8), (x + 11, 8), (x + 8, 12)], fill=SCROLL_GLYPH[i])

    return strip(4, 17, 20, paint, GREEN)


def button_templates():
    """Five 11-pixel templates (5 left, 1 middle, 5 right) of a push button 22 high, one per state."""
    return strip(5, 11, 22, lambda d, i, x: face(d, (x, 0, x + 10, 21), i), GREEN)


def button_icons():
    """Five 16 x 16 icons for the icon buttons, one per state; magenta is clear."""

    def paint(d, i, x):
        ink = [BRAND, BRAND_DARK, BRAND, BRAND, DISABLED][i]
        d.ellipse((x + 2, 2, x + 13, 13), outline=ink, width=2)
        d.line([(x + 8, 5), (x + 8, 10)], fill=ink, width=2)
        d.line([(x + 5, 8), (x + 10, 8)], fill=ink, width=2)

    return strip(5, 16, 16, paint, MAGENTA)


def push_button(w, h):
    """A whole push button face per state, for CVSButton's img."""
    return strip(5, w, h, lambda d, i, x: face(d, (x, 0, x + w - 1, h - 1), i, 4), MAGENTA)


def menu_button():
    """The main window's menu buttons, 112 x 44: a flat tab that lights up under the mouse."""
    tops = [BRAND_DARK, (8, 48, 78), (34, 132, 188), (28, 120, 174), (70, 92, 110)]

    def paint(d, i, x):
        gradient(d, (x, 0, x + 112, 44), tops[i], mix(tops[i], (0, 0, 0), 0.25))
        if i == 1:  # pressed, and the selected page: a light bar under it
            d.rectangle((x, 40, x + 111, 43), fill=BRAND_LIGHT)
        d.line([(x + 111, 4), (x + 111, 39)], fill=mix(tops[i], WHITE, 0.25))

    return strip(5, 112, 44, paint, MAGENTA)


def frame_edges(active):
    """The eight frame edges, 16 x 20 each, clockwise from the top-left corner; magenta is clear."""
    edge = BRAND_DARK if active else (96, 110, 124)
    inner = PANEL

    def paint(d, i, x):
        d.rectangle((x, 0, x + 15, 19), fill=inner)
        left, right, top, bottom = (0, 15, 0, 19)
        if i in (0, 6, 7):
            d.line([(x + left, 0), (x + left, 19)], fill=edge, width=2)
        if i in (2, 3, 4):
            d.line([(x + right - 1, 0), (x + right - 1, 19)], fill=edge, width=2)
        if i in (0, 1, 2):
            d.line([(x, top), (x + 15, top)], fill=edge, width=2)
        if i in (4, 5, 6):
            d.line([(x, bottom - 1), (x + 15, bottom - 1)], fill=edge, width=2)
        # Rounded outer corners.
        corner = {0: (0, 0), 2: (15, 0), 4: (15, 19), 6: (0, 19)}.get(i)
        if corner:
            cx, cy = corner
            d.point((x + cx, cy), fill=MAGENTA)

    return strip(8, 16, 20, paint, MAGENTA)


def frame_header(active):
    """The caption band, 33 high: left end, stretched middle, right end, 8 wide each."""
    top, bottom = (BRAND, BRAND_DARK) if active else ((132, 146, 160), (96, 110, 124))
    im = Image.new("RGB", (24, 33), MAGENTA)
    d = ImageDraw.Draw(im)
    gradient(d, (0, 0, 24, 33), top, bottom)
    d.line([(0, 32), (23, 32)], fill=mix(bottom, (0, 0, 0), 0.3))
    for x, y in ((0, 0), (1, 0), (0, 1), (23, 0), (22, 0), (23, 1)):
        d.point((x, y), fill=MAGENTA)
    d.line([(0, 2), (0, 32)], fill=mix(bottom, (0, 0, 0), 0.3))
    d.line([(23, 2), (23, 32)], fill=mix(bottom, (0, 0, 0), 0.3))
    return im


def background():
    im = Image.new("RGB", (64, 64))
    gradient(ImageDraw.Draw(im), (0, 0, 64, 64), (252, 253, 254), (228, 234, 240))
    return im


def emblem(size, color=BRAND, mark=WHITE, background_colour=None):
    """The product's emblem: a shield with a check mark, on a clear (RGBA) or coloured ground."""
    s = size / 16
    im = Image.new("RGBA" if background_colour is None else "RGB", (size, size),
                   (0, 0, 0, 0) if background_colour is None else background_colour)
    d = ImageDraw.Draw(im)
    shield = [(8, 0.5), (14.5, 2.5), (14, 9), (8, 15.5), (2, 9), (1.5, 2.5)]
    d.polygon([(x * s, y * s) for x, y in shield], fill=color, outline=mix(color, (0, 0, 0), 0.4))
    if mark:
        d.line([(4.5 * s, 8 * s), (7 * s, 10.5 * s), (11.5 * s, 5 * s)], fill=mark, width=max(1, round(2 * s)))
    return im


def mb_icons():
    """The message box's four icons, 35 x 35, in its order: warning, question, information, error."""

    def paint(d, i, x):
        kind = ["warning", "question", "info", "error"][i]
        colour = {"warning": WARN, "question": OK, "info": BRAND, "error": DANGER}[kind]
        if kind == "warning":
            d.polygon([(x + 17, 2), (x + 33, 32), (x + 1, 32)], fill=colour)
            d.rectangle((x + 16, 12, x + 18, 24), fill=TEXT)
            d.rectangle((x + 16, 27, x + 18, 29), fill=TEXT)
            return
        d.ellipse((x + 1, 1, x + 33, 33), fill=colour)
        if kind == "error":
            d.line([(x + 11, 11), (x + 23, 23)], fill=WHITE, width=4)
            d.line([(x + 23, 11), (x + 11, 23)], fill=WHITE, width=4)
        elif kind == "question":
            d.arc((x + 11, 7, x + 23, 19), 180, 90, fill=WHITE, width=3)
            d.line([(x + 17, 19), (x + 17, 23)], fill=WHITE, width=3)
            d.rectangle((x + 16, 26, x + 18, 28), fill=WHITE)
        else:
            d.rectangle((x + 16, 15, x + 18, 24), fill=WHITE)
            d.rectangle((x + 16, 9, x + 18, 11), fill=WHITE)

    return strip(4, 35, 35, paint, MAGENTA)


def glyph(kind, size=16, ink=BRAND_DARK):
    """Small menu and popup glyphs on magenta."""
    im = Image.new("RGB", (size, size), MAGENTA)
    d = ImageDraw.Draw(im)
    if kind == "minimise":
        d.rectangle((4, 11, 11, 12), fill=ink)
    elif kind == "restore":
        d.rectangle((6, 3, 13, 9), outline=ink)
        d.rectangle((3, 6, 10, 12), fill=MAGENTA, outline=ink)
        d.line([(3, 7), (10, 7)], fill=ink)
    elif kind == "maximise":
        d.rectangle((3, 3, 12, 12), outline=ink)
        d.line([(3, 4), (12, 4)], fill=ink)
    elif kind == "on":
        d.ellipse((3, 3, 12, 12), fill=OK)
        d.line([(5, 8), (7, 10), (10, 5)], fill=WHITE, width=2)
    elif kind == "off":
        d.ellipse((3, 3, 12, 12), fill=DISABLED, outline=DISABLED_TEXT)
    elif kind == "info":
        d.ellipse((1, 1, 14, 14), fill=BRAND)
        d.rectangle((7, 6, 8, 11), fill=WHITE)
        d.rectangle((7, 3, 8, 4), fill=WHITE)
    elif kind == "warning":
        d.polygon([(8, 1), (15, 14), (1, 14)], fill=WARN)
        d.rectangle((7, 5, 8, 10), fill=TEXT)
        d.rectangle((7, 12, 8, 13), fill=TEXT)
    elif kind == "sort-up":
        d.polygon([(8, 5), (4, 10), (12, 10)], fill=ink)
    elif kind == "sort-down":
        d.polygon([(8, 10), (4, 5), (12, 5)], fill=ink)
    elif kind == "divider":
        d.line([(7, 2), (7, 13)], fill=BORDER)
        d.line([(8, 2), (8, 13)], fill=WHITE)
    return im


def resize_grip():
    im = Image.new("RGB", (12, 12), MAGENTA)
    d = ImageDraw.Draw(im)
    for k in (3, 6, 9):
        d.line([(11, k), (k, 11)], fill=BORDER)
    return im


def tiled(colour_a, colour_b, size=8):
    im = Image.new("RGB", (size, size), colour_a)
    d = ImageDraw.Draw(im)
    for y in range(0, size, 2):
        d.line([(0, y), (size - 1, y)], fill=colour_b)
    return im


def tabs(kind, count=3, w=110, h=26):
    """Tab pictures, one per tab, all alike: the control writes the captions."""
    looks = {"normal": ((232, 238, 244), (214, 222, 232), BORDER),
             "selected": ((255, 255, 255), PANEL, BRAND),
             "hot": ((246, 250, 254), (222, 234, 246), BRAND)}
    top, bottom, edge = looks[kind]

    def paint(d, i, x):
        gradient(d, (x + 1, 2, x + w - 1, h), top, bottom)
        d.line([(x + 1, h - 1), (x + 1, 4), (x + 4, 1), (x + w - 5, 1), (x + w - 2, 4), (x + w - 2, h - 1)],
               fill=edge)
        if kind == "selected":
            d.line([(x + 4, 1), (x + w - 5, 1)], fill=BRAND, width=2)
        else:
            d.line([(x, h - 1), (x + w - 1, h - 1)], fill=BRAND)

    return strip(count, w, h, paint, MAGENTA)


def progress_background():
    im = Image.new("RGB", (40, 18), WHITE)
    d = ImageDraw.Draw(im)
    gradient(d, (0, 0, 40, 18), (232, 236, 240), (250, 251, 252))
    d.rectangle((0, 0, 39, 17), outline=BORDER)
    return im


def progress_segment():
    im = Image.new("RGB", (8, 12))
    gradient(ImageDraw.Draw(im), (0, 0, 8, 12), (96, 200, 120), OK)
    return im


def progress_cap():
    im = Image.new("RGB", (4, 12), MAGENTA)
    d = ImageDraw.Draw(im)
    d.ellipse((-4, 0, 3, 11), fill=OK)
    return im


def tray_frames(kind, frames, size):
    """Tray icon animation frames side by side, each size x size, RGBA."""
    im = Image.new("RGBA", (frames * size, size), (0, 0, 0, 0))
    for f in range(frames):
        if kind == "normal":
            icon = emblem(size, BRAND if f == 0 else (96, 110, 124))
        else:
            icon = emblem(size, BRAND, None)
            d = ImageDraw.Draw(icon)
            s = size / 16
            if kind == "scan":  # a sweep going round the shield
                a = f * 360 / frames
                d.pieslice((3 * s, 3 * s, 13 * s, 13 * s), a - 90, a - 30, fill=WHITE)
            elif kind == "update":  # two arrows turning
                a = f * 36
                d.arc((3.5 * s, 3.5 * s, 12.5 * s, 12.5 * s), a, a + 140, fill=WHITE, width=max(1, round(2 * s)))
                d.arc((3.5 * s, 3.5 * s, 12.5 * s, 12.5 * s), a + 180, a + 320, fill=BRAND_LIGHT,
                      width=max(1, round(2 * s)))
            else:  # start-up: the shield fills from the bottom
                top = 15.5 - (f + 1) * 15 / frames
                d.rectangle((0, 0, size, top * s), fill=(0, 0, 0, 0))
                shield = [(8, 0.5), (14.5, 2.5), (14, 9), (8, 15.5), (2, 9), (1.5, 2.5)]
                d.polygon([(x * s, y * s) for x, y in shield], outline=BRAND_DARK)
        im.paste(icon, (f * size, 0))
    return im


def status_icon(good, size=32):
    im = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    s = size / 32
    d.ellipse((1 * s, 1 * s, 30 * s, 30 * s), fill=OK if good else DANGER, outline=mix(OK if good else DANGER,
                                                                                       (0, 0, 0), 0.3))
    if good:
        d.line([(9 * s, 16 * s), (14 * s, 21 * s), (23 * s, 11 * s)], fill=WHITE, width=round(4 * s))
    else:
        d.rectangle((14 * s, 7 * s, 17 * s, 19 * s), fill=WHITE)
        d.rectangle((14 * s, 22 * s, 17 * s, 25 * s), fill=WHITE)
    return im


PICTURES = {
    # The shared image lists and bitmaps that start-up prepares.
    "scroll-thumb-grip.png": thumb_grip,
    "scroll-up.png": lambda: arrow(True),
    "scroll-down.png": lambda: arrow(False),
    "scroll-span.png": scroll_span,
    "scroll-thumb.png": scroll_thumb,
    "caption-close.png": lambda: caption_button("close"),
    "caption-minimise.png": lambda: caption_button("minimise"),
    "caption-maximise.png": lambda: caption_button("maximise"),
    "check-boxes.png": check_boxes,
    "combo-button.png": combo_buttons,
    "frame-edges.png": lambda: frame_edges(True),
    "frame-header.png": lambda: frame_header(True),
    "frame-edges-inactive.png": lambda: frame_edges(False),
    "frame-header-inactive.png": lambda: frame_header(False),
    "window-background.png": background,
    "message-icons.png": mb_icons,
    "system-icon.png": lambda: emblem(16, background_colour=MAGENTA),
    "button-templates.png": button_templates,
    "button-icons.png": button_icons,
    "popup-info.png": lambda: glyph("info"),
    "popup-warning.png": lambda: glyph("warning"),
    "popup-texture.png": lambda: tiled(PANEL, (240, 243, 246)),
    "message-texture.png": lambda: tiled(WHITE, (246, 248, 250)),
    "resize-grip.png": resize_grip,
    "header-sort-up.png": lambda: glyph("sort-up"),
    "header-sort-down.png": lambda: glyph("sort-down"),
    "header-divider.png": lambda: glyph("divider"),
    "menu-minimise.png": lambda: glyph("minimise"),
    "menu-restore.png": lambda: glyph("restore"),
    "menu-maximise.png": lambda: glyph("maximise"),
    "menu-on.png": lambda: glyph("on"),
    "menu-off.png": lambda: glyph("off"),
    # The skin's own pictures for its controls.
    "push-button.png": lambda: push_button(84, 24),
    "menu-button.png": menu_button,
    "radios.png": radios,
    "tab-normal.png": lambda: tabs("normal"),
    "tab-selected.png": lambda: tabs("selected"),
    "tab-hot.png": lambda: tabs("hot"),
    "progress-background.png": progress_background,
    "progress-segment.png": progress_segment,
    "progress-cap.png": progress_cap,
    # Icons.
    "app-16.png": lambda: emblem(16),
    "app-32.png": lambda: emblem(32),
    "app-48.png": lambda: emblem(48),
    "tray-normal-16.png": lambda: tray_frames("normal", 2, 16),
    "tray-normal-32.png": lambda: tray_frames("normal", 2, 32),
    "tray-update-16.png": lambda: tray_frames("update", 10, 16),
    "tray-update-32.png": lambda: tray_frames("update", 10, 32),
    "tray-scan-16.png": lambda: tray_frames("scan", 8, 16),
    "tray-scan-32.png": lambda: tray_frames("scan", 8, 32),
    "tray-start-16.png": lambda: tray_frames("start", 9, 16),
    "tray-start-32.png": lambda: tray_frames("start", 9, 32),
    "status-ok.png": lambda: status_icon(True),
    "status-danger.png": lambda: status_icon(False),
}


def main(argv):
    check = "--check" in argv
    differ = []
    for name, make in PICTURES.items():
        im = make()
        path = os.path.join(HERE, name)
        if not check:
            im.save(path, optimize=True)
            continue
        try:
            kept = Image.open(path)
            same = kept.mode == im.mode and kept.size == im.size and kept.tobytes() == im.tobytes()
        except OSError:
            same = False
        if not same:
            differ.append(name)
    kept = sorted(f for f in os.listdir(HERE) if f.endswith(".png"))
    stray = [f for f in kept if f not in PICTURES]
    for name in differ:
        print(f"{name}: differs from what draw.py draws")
    for name in stray:
        print(f"{name}: not drawn by draw.py")
    return 1 if differ or stray else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
