"""The main job: recognised strings matched against the values they could stand for."""
import pyqorn

CITIES = ["Oslo", "Madrid", "London", "Lisbon", "Milan", "Munich", "Leeds", "Lyon", "Dublin", "Modena"]
AMOUNTS = ["120.50", "12.50", "1250", "125.00", "20.50"]

print("Distances under the built-in table")
print(f"  {'recognised':<12} {'expected':<12} distance")
for extracted, desired in [("c1ty", "city"), ("Lonclon", "London"), ("0slo", "Oslo"),
                           ("rnadrid", "Madrid"), ("12O.5O", "120.50"), ("Hello", "hello")]:
    print(f"  {extracted:<12} {desired:<12} {pyqorn.distance(extracted, desired):.2f}")

print()
print("Best three candidates, nearest first")
for extracted, candidates in [("Lonclon", CITIES), ("rnadrid", CITIES), ("Mi1an", CITIES),
                              ("0s1o", CITIES), ("12O.5O", AMOUNTS)]:
    ranked = ", ".join(f"{m.value} ({m.distance:.2f})" for m in pyqorn.match(extracted, candidates, N=3))
    print(f"  {extracted:<10} -> {ranked}")
