"""Readings by a recogniser of another kind than tesseract: TrOCR, a transformer that
writes out the text it sees token by token (an image encoder and a text decoder).

Values of the crowded lists (crowded.py) are drawn in handwriting fonts and read by
the handwriting model, and drawn in print faces and read by the printed one, each
image degraded as ocr.py degrades a scan. The readings are data of the repository,
bench/accuracy/data/trocr.json, so that the benchmark does not run the models: this
script makes them, and resumes from what the file holds when a run was cut off.

    python -m bench.accuracy.trocr [--per-field 400] [--threads 6] [--batch 8]

It needs torch, transformers, Pillow, numpy, fonttools and faker (see
bench/accuracy/run for the pinned versions of the last four) and the font packages
named below; the models download by name from the model hub.
"""
import argparse
import io
import json
import os
import random
import sys
import time
from pathlib import Path

from ..reporting import versions
from . import crowded, ocr, values

DATA = Path(__file__).parent / "data" / "trocr.json"
SEED = 20261217
PER_FIELD = 400  # readings per field and model

# name -> (Debian package, file). Fonts that imitate a hand...
HANDWRITING = {
    "DKG handwriting": ("fonts-dkg-handwriting", "/usr/share/fonts/truetype/fifthhorseman/dkg.ttf"),
    "Femke Klaver": ("fonts-femkeklaver", "/usr/share/fonts/truetype/femkeklaver/femkeklaver.ttf"),
    "Comic Neue": ("fonts-comic-neue", "/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf"),
    "Breip": ("fonts-breip", "/usr/share/fonts/truetype/breip/Breip.ttf"),
    "Rufscript": ("fonts-rufscript", "/usr/share/fonts/truetype/rufscript/Rufscript010.ttf"),
    "Delphine": ("fonts-sjfonts", "/usr/share/fonts/truetype/sjfonts/Delphine.ttf"),
    "Steve Hand": ("fonts-sjfonts", "/usr/share/fonts/truetype/sjfonts/SteveHand.ttf"),
    "Because We Build": ("fonts-bwht", "/usr/share/fonts/opentype/bwht/BecauseWeBuild-Regular.otf"),
    "Because We Create": ("fonts-bwht", "/usr/share/fonts/opentype/bwht/BecauseWeCreate-Regular.otf"),
    "Dancing Script": ("fonts-dancingscript", "/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf"),
    "Ecolier court": ("fonts-ecolier-court", "/usr/share/fonts/truetype/ecolier-court/Ecolier-court.ttf"),
    "Humor Sans": ("fonts-humor-sans", "/usr/share/fonts/truetype/humor-sans/Humor-Sans.ttf"),
    "Kaushan Script": ("fonts-kaushanscript", "/usr/share/fonts/opentype/kaushanscript/KaushanScript-Regular.otf"),
    "Kristi": ("fonts-kristi", "/usr/share/fonts/truetype/kristi/Kristi.ttf"),
    "Klee One": ("fonts-klee", "/usr/share/fonts/truetype/klee/KleeOne-Regular.ttf"),
}
# ... and print faces.
PRINTED = {
    "DejaVu Sans": ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    "DejaVu Serif": ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
    "DejaVu Sans Mono": ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"),
    "Liberation Sans": ("fonts-liberation2", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"),
    "Liberation Serif": ("fonts-liberation2", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"),
    "Liberation Mono": ("fonts-liberation2", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"),
    "Courier Prime": ("fonts-courier-prime", "/usr/share/fonts/opentype/courier-prime/Courier Prime.otf"),
    "FreeSans": ("fonts-freefont-ttf", "/usr/share/fonts/truetype/freefont/FreeSans.ttf"),
    "FreeSerif": ("fonts-freefont-ttf", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf"),
    "FreeMono": ("fonts-freefont-ttf", "/usr/share/fonts/truetype/freefont/FreeMono.ttf"),
    "Carlito": ("fonts-crosextra-carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"),
    "Caladea": ("fonts-crosextra-caladea", "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf"),
    "Open Sans": ("fonts-open-sans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"),
    "Roboto": ("fonts-roboto-unhinted", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"),
    "Lato": ("fonts-lato", "/usr/share/fonts/truetype/lato/Lato-Regular.ttf"),
    "EB Garamond": ("fonts-ebgaramond", "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf"),
}
# model -> the fonts its images are drawn in
MODELS = {"microsoft/trocr-base-handwritten": HANDWRITING, "microsoft/trocr-base-printed": PRINTED}
# Greedy decoding with room for a long address; the models' own settings stop at 20
# tokens, which cuts a street address short.
GENERATION = {"num_beams": 1, "max_new_tokens": 64, "use_cache": True}
COLUMNS = ["field", "model", "truth", "value", "reading", "font", "noise", "locale"]


def packages():
    """The Debian font packages the readings need."""
    return sorted({package for fonts in MODELS.values() for package, _ in fonts.values()})


def jobs(lists, seed, per_field):
    """What is to be read, [(field, model, truth, value, font, noise level, image
    seed, locale)], interleaved so that a run cut short has read every field of
    every model about as often: each value in a font picked at random among those that
    can draw it (a value no font can draw is passed over)."""
    planned = {}
    for model, fonts in MODELS.items():
        for field, _ in crowded.FIELDS:
            rng = random.Random(values.stable_seed(seed, "trocr", model, field))
            mine = []
            for truth in rng.sample(range(crowded.VALUES), crowded.VALUES):
                value, locale = lists[field][truth]
                drawable = [name for name, (_, path) in fonts.items() if ocr.file_can_draw(path, value)]
                if not drawable:
                    continue
                font, level, image_seed = rng.choice(drawable), rng.randrange(len(ocr.NOISE)), rng.getrandbits(64)
                mine.append((field, model, truth, value, font, level, image_seed, locale))
                if len(mine) == per_field:
                    break
            planned[model, field] = mine
    order = []
    for k in range(per_field):
        for mine in planned.values():
            if k < len(mine):
                order.append(mine[k])
    return order


def image(job):
    """The degraded image of a job, as the model sees it: RGB, after a JPEG round trip."""
    from PIL import Image

    field, model, truth, value, font, level, image_seed, locale = job
    drawn, quality = ocr.degraded(value, MODELS[model][font][1], level, image_seed)
    buffer = io.BytesIO()
    drawn.save(buffer, "JPEG", quality=quality)
    buffer.seek(0)
    return Image.open(buffer).convert("RGB")


def load(path=DATA):
    """The stored readings: (what they were made with, [{column: value}])."""
    if not Path(path).exists():
        return None, []
    stored = json.loads(Path(path).read_text(encoding="utf-8"))
    return stored["made"], [dict(zip(stored["columns"], row)) for row in stored["rows"]]


def save(made, rows, path=DATA):
    """Writes the readings, one row a line, replacing the file whole."""
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    head = json.dumps({"made": made, "columns": COLUMNS}, ensure_ascii=False, indent=1)
    lines = [json.dumps([row[c] for c in COLUMNS], ensure_ascii=False) for row in rows]
    text = head[:-2] + ',\n "rows": [\n' + ",\n".join(lines) + "\n ]\n}\n"
    partial = Path(f"{path}.partial")
    partial.write_text(text, encoding="utf-8")
    os.replace(partial, path)


class _Reader:
    """One model, loaded once, reading batches of images."""

    def __init__(self, name):
        from transformers import TrOCRProcessor, VisionEncoderDecoderModel

        self.processor = TrOCRProcessor.from_pretrained(name)
        self.model = VisionEncoderDecoderModel.from_pretrained(name).eval()
        self.revision = getattr(self.model.config, "_commit_hash", None) or "unknown"

    def read(self, images):
        import torch

        pixels = self.processor(images=images, return_tensors="pt").pixel_values
        with torch.inference_mode():
            ids = self.model.generate(pixels, **GENERATION)
        return self.processor.batch_decode(ids, skip_special_tokens=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-field", type=int, default=PER_FIELD)
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--threads", type=int, default=6, help="torch's threads")
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--out", default=str(DATA))
    args = parser.parse_args(argv)
    import torch

    torch.set_num_threads(args.threads)
    lists = crowded.crowded_lists(args.seed)
    todo = jobs(lists, args.seed, args.per_field)
    made, rows = load(args.out)
    fonts = {model: {name: package for name, (package, _) in fonts.items()} for model, fonts in MODELS.items()}
    if made is not None and (made["seed"] != args.seed or made["fonts"] != fonts or made["noise"] != ocr.NOISE):
        raise SystemExit(f"{args.out} holds readings made otherwise; move it away to start anew")
    done = {(row["field"], row["model"], row["truth"]) for row in rows}
    todo = [job for job in todo if (job[0], job[1], job[2]) not in done]
    print(f"trocr: {len(rows):,} readings stored, {len(todo):,} to make", file=sys.stderr)
    made = made or {
        "seed": args.seed, "models": {}, "generation": GENERATION, "fonts": fonts, "noise": ocr.NOISE,
        "lists": {field: {"faker": method, "values": crowded.VALUES, "others": crowded.OTHERS,
                          "locales": list(values.LOCALES)} for field, method in crowded.FIELDS},
    }
    pending = {model: [job for job in todo if job[1] == model] for model in MODELS}
    readers = {}
    for model in MODELS:
        if pending[model]:
            readers[model] = _Reader(model)
            made["models"][model] = readers[model].revision
    made["packages"] = versions(["torch", "transformers", "faker", "Pillow", "numpy", "fonttools"])
    started, count = time.perf_counter(), 0
    # The models take turns, a few batches each, so that a run cut short leaves
    # readings of both.
    while any(pending.values()):
        for model, reader in readers.items():
            turn, pending[model] = pending[model][:4 * args.batch], pending[model][4 * args.batch:]
            for start in range(0, len(turn), args.batch):
                batch = turn[start:start + args.batch]
                for job, reading in zip(batch, reader.read([image(job) for job in batch])):
                    field, model_name, truth, value, font, level, _, locale = job
                    rows.append({"field": field, "model": model_name, "truth": truth, "value": value,
                                 "reading": reading, "font": font, "noise": level, "locale": locale})
                count += len(batch)
            if turn:
                save(made, rows, args.out)
                elapsed = time.perf_counter() - started
                print(f"trocr: {len(rows):,} readings, {elapsed / count:.2f} s a reading, "
                      f"{sum(map(len, pending.values())):,} to go", file=sys.stderr, flush=True)
    print(f"trocr: {len(rows):,} readings in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
