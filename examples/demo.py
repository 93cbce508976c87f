"""The main job: recognised strings matched against the values they could stand for,
by the text comparison (pyqorn_index.Index and the command pyqorn-match, the default of
everything that works on many fields) and by the module pyqorn's byte comparison."""
import subprocess
import sys
from pathlib import Path

import pyqorn
from pyqorn_index import Index, margin

EXAMPLES = Path(__file__).resolve().parent
CITIES = ["Oslo", "Madrid", "London", "Lisbon", "Milan", "Munich", "Leeds", "Lyon", "Dublin", "Modena"]
AMOUNTS = ["120.50", "12.50", "1250", "125.00", "20.50"]
READINGS = [("Lonclon", CITIES), ("rnadrid", CITIES), ("Mi1an", CITIES), ("0s1o", CITIES), ("12O.5O", AMOUNTS)]

print("The text comparison: pyqorn_index.Index, pyqorn-match and the frames")
print("  Best two candidates, nearest first, and the margin between them")
# Each list's candidates and table prepared once, for every field matched against it.
indexes = {tuple(candidates): Index(candidates) for candidates in (CITIES, AMOUNTS)}
for extracted, candidates in READINGS:
    hits = indexes[tuple(candidates)].match(extracted, N=2)
    ranked = ", ".join(f"{hit.value} ({hit.distance:.2f})" for hit in hits)
    print(f"  {extracted:<10} -> {ranked}   margin {margin(hits):.2f}")

print()
print("pyqorn-match: the city column of examples/forms.csv, a spreadsheet's export")
cleaned = subprocess.run(
    [sys.executable, "-m", "pyqorn_index", str(EXAMPLES / "forms.csv"), "--column", "city",
     "--options", str(EXAMPLES / "cities.csv"), "--key", "city", "--quiet"],
    check=True, capture_output=True).stdout
# The export's byte-order mark and CR LF line ends, shown as a terminal shows text.
for line in cleaned.decode("utf-8-sig").replace("\r\n", "\n").splitlines():
    print(f"  {line}")

print()
print("The byte comparison of the module pyqorn: pyqorn.distance and pyqorn.match")
print(f"  {'recognised':<12} {'expected':<12} distance")
for extracted, desired in [("c1ty", "city"), ("Lonclon", "London"), ("0slo", "Oslo"),
                           ("rnadrid", "Madrid"), ("12O.5O", "120.50"), ("Hello", "hello")]:
    print(f"  {extracted:<12} {desired:<12} {pyqorn.distance(extracted, desired):.2f}")
print("  Best three candidates, nearest first")
for extracted, candidates in READINGS:
    ranked = ", ".join(f"{m.value} ({m.distance:.2f})" for m in pyqorn.match(extracted, candidates, N=3))
    print(f"  {extracted:<10} -> {ranked}")
