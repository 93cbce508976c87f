"""Scores a few recognised strings against the strings they should have been."""
import pyqorn

PAIRS = [
    ("c1ty", "city"),
    ("Lonclon", "London"),
    ("0slo", "Oslo"),
    ("rnadrid", "Madrid"),
    ("12O.5O", "120.50"),
    ("Hello", "hello"),
]

print(f"{'recognised':<12} {'expected':<12} distance")
for extracted, desired in PAIRS:
    print(f"{extracted:<12} {desired:<12} {pyqorn.distance(extracted, desired):.2f}")
