"""Values printed in several fonts, degraded as a scan degrades them, and read back by
tesseract.

Each value is drawn in one line, large and clean, then turned slightly, shrunk to the
size of a scanned field, blurred, shaded unevenly, speckled and saved as a JPEG of
low quality, at one of a few levels of damage. One tesseract process reads a list of
many images, a single line each, with the language data of the value's locale.
"""
import concurrent.futures
import functools
import hashlib
import math
import os
import random
import subprocess
from pathlib import Path

# name -> (Debian package, file). Three print fonts and three that imitate a hand.
FONTS = {
    "DejaVu Sans": ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    "Liberation Serif": ("fonts-liberation2", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"),
    "Courier Prime": ("fonts-courier-prime", "/usr/share/fonts/opentype/courier-prime/Courier Prime.otf"),
    "Comic Neue": ("fonts-comic-neue", "/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf"),
    "DKG handwriting": ("fonts-dkg-handwriting", "/usr/share/fonts/truetype/fifthhorseman/dkg.ttf"),
    "Femke Klaver": ("fonts-femkeklaver", "/usr/share/fonts/truetype/femkeklaver/femkeklaver.ttf"),
}

# The damage of a scan at each level: the most the line is turned (degrees), the
# height the 64-pixel drawing is shrunk to (pixels), the blur's radius, the share of
# pixels turned black or white, the JPEG quality, and how far the shading darkens the
# paper and lightens the ink from one side of the field to the other.
NOISE = [
    {"rotation": 0.6, "height": 30, "blur": 0.4, "speckle": 0.0005, "jpeg": 80, "shading": 0.15},
    {"rotation": 1.2, "height": 23, "blur": 0.65, "speckle": 0.003, "jpeg": 50, "shading": 0.3},
    {"rotation": 1.6, "height": 21, "blur": 0.75, "speckle": 0.004, "jpeg": 40, "shading": 0.35},
]
DRAWN_SIZE = 64
CHUNK = 400  # images per tesseract process
TESSERACT_OPTIONS = ["--psm", "7", "--oem", "1"]  # one line of text, the LSTM recogniser


def _digest(*parts):
    return hashlib.sha256(repr(parts).encode("utf-8")).hexdigest()[:24]


def image_name(text, font_name, level, seed):
    """A file name made from everything that decides the image."""
    return _digest(text, FONTS[font_name], NOISE[level], DRAWN_SIZE, seed)


def font_characters(name):
    """The characters the font has a glyph for."""
    return file_characters(FONTS[name][1])


@functools.lru_cache(maxsize=None)
def file_characters(path):
    """The characters the font file has a glyph for."""
    from fontTools.ttLib import TTFont

    return frozenset(chr(code) for code in TTFont(path, fontNumber=0).getBestCmap())


def can_draw(name, text):
    """Whether the font has a glyph for every character of `text` but blanks."""
    return file_can_draw(FONTS[name][1], text)


def file_can_draw(path, text):
    """Whether the font file has a glyph for every character of `text` but blanks."""
    return all(c in file_characters(path) for c in text if not c.isspace())


@functools.lru_cache(maxsize=None)
def _font_file(path):
    from PIL import ImageFont

    return ImageFont.truetype(path, DRAWN_SIZE)


def degraded(text, font_file, level, seed):
    """One value drawn in the font file and degraded at the noise level, as a
    grey-scale PIL image before its JPEG compression, and the JPEG quality to save it
    with."""
    import numpy
    from PIL import Image, ImageDraw, ImageFilter

    noise, rng = NOISE[level], random.Random(seed)
    font = _font_file(font_file)
    left, top, right, bottom = font.getbbox(text)
    pad = DRAWN_SIZE // 3
    image = Image.new("L", (right - left + 2 * pad, bottom + 2 * pad), 255)
    ImageDraw.Draw(image).text((pad - left, pad), text, font=font, fill=0)
    image = image.rotate(rng.uniform(-noise["rotation"], noise["rotation"]), resample=Image.BICUBIC,
                         expand=True, fillcolor=255)
    scale = noise["height"] / DRAWN_SIZE * rng.uniform(0.9, 1.1)
    image = image.resize((max(1, round(image.width * scale)), max(1, round(image.height * scale))),
                         Image.LANCZOS)
    image = image.filter(ImageFilter.GaussianBlur(noise["blur"] * rng.uniform(0.7, 1.3)))

    pixels = numpy.asarray(image, dtype=numpy.float32) / 255
    height, width = pixels.shape
    angle = rng.uniform(0, 2 * math.pi)
    ramp = (math.cos(angle) * numpy.linspace(0, 1, width)[None, :]
            + math.sin(angle) * numpy.linspace(0, 1, height)[:, None])
    ramp = (ramp - ramp.min()) / max(1e-9, float(ramp.max() - ramp.min()))
    paper = 1 - noise["shading"] * ramp
    ink = noise["shading"] * 0.8 * (1 - ramp)
    pixels = ink + (paper - ink) * pixels
    speckle = numpy.random.default_rng(rng.getrandbits(32)).random(pixels.shape)
    pixels[speckle < noise["speckle"] / 2] = 0.0
    pixels[speckle > 1 - noise["speckle"] / 2] = 1.0
    return Image.fromarray(numpy.clip(pixels * 255, 0, 255).astype(numpy.uint8)), noise["jpeg"]


def render(job):
    """Draws one value and writes it as a degraded JPEG. job: (text, font name, noise
    level, seed, path)."""
    text, font_name, level, seed, path = job
    image, quality = degraded(text, FONTS[font_name][1], level, seed)
    image.save(path, "JPEG", quality=quality)


def render_all(jobs, workers):
    """Renders the images that are not there yet, on `workers` processes."""
    missing = [job for job in jobs if not os.path.exists(job[4])]
    if not missing:
        return
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        for _ in pool.map(render, missing, chunksize=64):
            pass


def tesseract_version():
    first = subprocess.run(["tesseract", "--version"], capture_output=True, text=True, check=True).stdout
    return first.splitlines()[0] if first else "unknown"


def _read_chunk(images, languages, base):
    """What tesseract reads in each image of one list, in order. The text of the list
    is kept beside it, so a later run reads it back instead."""
    done = Path(f"{base}.txt")
    if not done.exists():
        listing = Path(f"{base}.list")
        listing.write_text("".join(f"{image}\n" for image in images), encoding="utf-8")
        partial = f"{base}.partial"
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        subprocess.run(["tesseract", str(listing), partial, "-l", languages, *TESSERACT_OPTIONS],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.replace(f"{partial}.txt", done)
    # Pages are separated by a form feed; a line of text ends with a line feed.
    pages = done.read_text(encoding="utf-8").split("\f")
    if len(pages) != len(images):
        raise RuntimeError(f"tesseract gave {len(pages)} pages for {len(images)} images in {done}")
    return [page.rstrip("\n") for page in pages]


def read_all(images, languages, folder, workers):
    """What tesseract reads in each image (a path) with the language data beside it
    ("deu+eng"), in order, on `workers` tesseract processes at a time."""
    by_languages = {}
    for position, (image, language) in enumerate(zip(images, languages)):
        by_languages.setdefault(language, []).append(position)
    tasks = []
    for language, positions in sorted(by_languages.items()):
        for start in range(0, len(positions), CHUNK):
            chunk = positions[start:start + CHUNK]
            name = _digest(language, TESSERACT_OPTIONS, [images[p] for p in chunk])
            tasks.append((chunk, language, os.path.join(folder, f"{language}-{name}")))
    readings = [""] * len(images)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(_read_chunk, [images[p] for p in chunk], language, base): chunk
                   for chunk, language, base in tasks}
        for future in concurrent.futures.as_completed(futures):
            for position, reading in zip(futures[future], future.result()):
                readings[position] = reading
    return readings
