"""What the fitter's plain rules take: every weight or cost a file can hold, turned
into hundredths as the index turns it."""
import math

import pytest

from pyqorn_fit import text as plain
from pyqorn_index import Index

INF = math.inf
# A cost whose hundredths lie just below one half: 0.49999999999999994 plus 0.5 rounds
# to 1 in a double, so rounding by adding a half first would give 1 where the index
# gives 0.
BELOW_A_HALF = "0.004999999999999999"


# --- hundredths ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "cost, expected",
    [
        (INF, 100), (1e308, 100), (-INF, 0), (-1e308, 0), (math.nan, 100),
        (float(BELOW_A_HALF), 0), (0.005, 1), (0.015, 2),
    ],
)
def test_a_cost_is_rounded_half_away_from_zero_and_held_within_its_range(cost, expected):
    assert plain.hundredths(cost, 0, 100) == expected


def write_table(path, label, cells):
    """A transitions file of (desired, extracted, weight text) cells, one row each."""
    desired = sorted({d for d, _, _ in cells})
    rows = [f"{label}," + ",".join(desired)]
    for d, e, weight in cells:
        rows.append(e + "," + ",".join(weight if column == d else "" for column in desired))
    path.write_text("\n".join(rows) + "\n")
    return str(path)


def test_weights_far_out_of_range_cost_as_much_under_the_plain_rules_as_in_the_index(tmp_path):
    # The reader skips a weight that is no number above 0 (-inf, nan), and so costs a
    # mismatch; the plain rules, given it in a table, agree.
    cells = [("o", "0", INF), ("l", "1", 1e308), ("e", "c", -INF), ("a", "4", math.nan), ("s", "5", 1e300)]
    path = write_table(tmp_path / "far.csv", "extracted/desired", [(d, e, repr(w)) for d, e, w in cells])
    table = {}
    for d, e, w in cells:
        table.setdefault(d, {})[e] = w
        table.setdefault(e, {})[d] = w
    costs = plain.Costs.of_table(table)
    options = ["Oslo", "Lyon", "Eel", "Aa", "Sas"]
    index = Index(options, path)
    for reading in ["0s1o", "1y0n", "ce1", "4a", "5a5", "oslo"]:
        for option in options:
            assert Index([option], path).match(reading)[0].distance == plain.distance(reading, option, costs) / 100
        expected = min(range(len(options)), key=lambda i: (plain.distance(reading, options[i], costs), i))
        assert index.match(reading)[0].index == expected


def test_rules_far_out_of_range_read_from_a_label_as_in_the_index(tmp_path):
    # 1e308, written out: a label's numbers are digits and a point.
    label = f"text dropped=inf extra=1{'0' * 308} repeated=1{'0' * 308} accent={BELOW_A_HALF}"
    rules = plain.Rules.of_label(label)
    assert (rules.dropped, rules.extra, rules.repeated, rules.accent) == (10000, 10000, 10000, 0)
    path = write_table(tmp_path / "rules.csv", label, [("o", "0", "0.5")])
    costs = plain.Costs.of_table({"o": {"0": 0.5}, "0": {"o": 0.5}}, rules)
    for reading, desired in [("Zurich", "Zürich"), ("Zrich", "Zürich"), ("Zuurich", "Zurich"), ("Z0rich", "Zorich")]:
        assert Index([desired], path).match(reading)[0].distance == plain.distance(reading, desired, costs) / 100
