"""pyqorn-match --accept: each match taken by the precision asked for, with its
calibrated confidence written beside it."""
import csv
import io
import random
import sys

import pytest

from pyqorn_index import Index, cli
from pyqorn_index.confidence import MARGIN_CAP, Calibration

# Short names one letter apart (Barn, Born; Ee, Epe, Ede) leave some readings torn
# between two candidates, and so some matches not accepted.
CITIES = ["Amsterdam", "Rotterdam", "Utrecht", "Eindhoven", "Groningen", "Tilburg", "Almere", "Breda",
          "Nijmegen", "Apeldoorn", "Haarlem", "Arnhem", "Enschede", "Amersfoort", "Zaanstad", "Maastricht",
          "Leiden", "Dordrecht", "Zoetermeer", "Zwolle", "Deventer", "Delft", "Alkmaar", "Heerlen", "Venlo",
          "Baarn", "Barn", "Born", "Bree", "Breda Oost", "Ede", "Eede", "Epe", "Ee", "Oss", "Os"]


def misread(word, rng):
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
        i = rng.randrange(len(word))
        word = word[:i] + rng.choice("aeonr1l0") + word[i + 1:]
    return word


def readings(count, seed=3):
    """(reading, truth) pairs of recognised city names."""
    rng = random.Random(seed)
    return [(misread(truth, rng), truth) for truth in (rng.choice(CITIES) for _ in range(count))]


@pytest.fixture
def files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cities.csv").write_text("city\n" + "".join(c + "\n" for c in CITIES))
    (tmp_path / "forms.csv").write_text("id,city\n" + "".join(f"{i},{r}\n" for i, (r, _) in enumerate(readings(80))))
    return tmp_path


def clean(capsys, *extra, fields="forms.csv"):
    status = cli.main([fields, "--column", "city", "--options", "cities.csv", "--key", "city", "-o", "cleaned.csv",
                       *extra])
    said = capsys.readouterr().err
    assert status == 0, said
    return said


def table(path, delimiter=","):
    with open(path, newline="") as file:
        return list(csv.DictReader(file, delimiter=delimiter))


def the_command_s_rankings(queries):
    return Index(CITIES).match_many(queries, 2, 0, MARGIN_CAP)


def test_accept_writes_each_confidence_and_takes_those_at_the_threshold(files, capsys):
    said = clean(capsys, "--accept", "0.99", "--review", "review.csv")
    rows = table("cleaned.csv")
    assert list(rows[0])[-2:] == ["confidence", "accepted"]
    queries = [row["city"] for row in rows]
    rankings = the_command_s_rankings(queries)
    calibration = Calibration.from_candidates(Index(CITIES), queries, rankings=rankings)
    threshold = calibration.threshold(0.99, rankings, queries)
    confidences = [float(row["confidence"]) for row in rows]
    assert confidences == calibration.confidences(rankings, queries)
    assert all(0.0 <= c <= 1.0 for c in confidences)
    accepted = [row["accepted"] for row in rows]
    assert accepted == ["1" if c >= threshold else "0" for c in confidences]
    # Some of each, or the test tells nothing.
    assert 0 < accepted.count("0") < len(rows)
    # The review file holds exactly the rows not accepted, as written.
    assert table("review.csv") == [row for row in rows if row["accepted"] == "0"]
    taken = accepted.count("1")
    expected = sum(c for c, a in zip(confidences, accepted) if a == "1") / taken
    assert f"city: accepted {taken} of 80 ranked at confidence {threshold:.4g} or more, " \
           f"expected {100 * expected:.2f} % right" in said
    shares = [f"{100 * t.share:.1f} % at {100 * t.precision:g} %" for t in calibration.tradeoff(rankings, readings=queries)]
    assert f"city: accepted by precision, of the first 80 values: {', '.join(shares)}" in said
    assert f"{accepted.count('0')} rows with a match not accepted went to review.csv too" in said


@pytest.mark.parametrize("candidates, rows, why", [
    (CITIES, 5, "5 reading(s) that are not empty"),
    (CITIES[:1], 80, "1 candidate(s)"),
])
def test_without_a_calibration_nothing_is_accepted_and_the_summary_says_why(files, capsys, candidates, rows, why):
    (files / "cities.csv").write_text("city\n" + "".join(c + "\n" for c in candidates))
    (files / "few.csv").write_text("id,city\n" + "".join(f"{i},{r}\n" for i, (r, _) in enumerate(readings(rows))))
    said = clean(capsys, "--accept", "0.99", "--review", "review.csv", fields="few.csv")
    written = table("cleaned.csv")
    assert [(row["confidence"], row["accepted"]) for row in written] == [("", "0")] * rows
    assert len(table("review.csv")) == rows
    assert f"city: no calibration ({why}" in said and "; no match accepted" in said


def test_empty_values_are_passed_over_and_not_sent_to_review(files, capsys):
    with open("forms.csv", "a") as file:
        file.write("80,\n81\n")
    said = clean(capsys, "--accept", "0.9", "--review", "review.csv")
    rows = table("cleaned.csv")
    assert [(row["confidence"], row["accepted"]) for row in rows[-2:]] == [("", ""), ("", "")]
    assert "1" in {row["accepted"] for row in rows[:-2]}
    assert table("review.csv") == [row for row in rows if row["accepted"] == "0"]
    assert "of 80 ranked" in said


def test_a_saved_calibration_is_used_instead(files, capsys):
    index = Index(CITIES)
    saved = Calibration.from_pairs(index, readings(300, seed=11))
    saved.save("city.calibration.json")
    clean(capsys, "--accept", "0.95", "--calibration", "city.calibration.json")
    rows = table("cleaned.csv")
    queries = [row["city"] for row in rows]
    rankings = the_command_s_rankings(queries)
    assert [float(row["confidence"]) for row in rows] == saved.confidences(rankings, queries)
    threshold = saved.threshold(0.95, rankings, queries)
    assert [row["accepted"] for row in rows] == ["1" if saved.confidence(r) >= threshold else "0" for r in rankings]


def test_confidences_take_the_input_s_decimal_comma(files, capsys):
    (files / "comma.csv").write_text("id;city;amount\n" + "".join(f"{i};{r};{i},50\n"
                                                                 for i, (r, _) in enumerate(readings(40))))
    said = clean(capsys, "--accept", "0.99", fields="comma.csv")
    rows = table("cleaned.csv", delimiter=";")
    written = [row["confidence"] for row in rows]
    assert all("," in c and "." not in c for c in written)
    assert all(0.0 <= float(c.replace(",", ".")) <= 1.0 for c in written)
    assert "decimal comma" in said


@pytest.mark.parametrize("args, message", [
    (["--accept", "0.99", "--accept-margin", "2", "--review", "r.csv"], "--accept and --accept-margin"),
    (["--accept", "1"], "must be a share above 0 and below 1"),
    (["--accept", "0"], "must be a share above 0 and below 1"),
    (["--calibration", "c.json"], "--calibration goes with --accept"),
    (["--report", "r.png"], "--report goes with --accept"),
    (["--accept", "0.99", "--margin-cap", "2"], "--margin-cap 2 looks less far"),
    (["--accept", "0.99", "--calibration", "a.json", "--calibration", "b.json"], "--calibration is given 2 times"),
])
def test_accept_options_that_do_not_go_together_are_refused_in_one_line(files, capsys, args, message):
    with pytest.raises(SystemExit) as ended:
        cli.main(["forms.csv", "--column", "city", "--options", "cities.csv", "--key", "city", *args])
    said = capsys.readouterr().err
    assert ended.value.code == 2 and message in said and said.count("\n") == 1


def test_a_calibration_of_the_other_comparison_is_refused(files, capsys):
    Calibration.from_pairs(Index(CITIES, comparison="bytes"), readings(100)).save("bytes.json")
    status = cli.main(["forms.csv", "--column", "city", "--options", "cities.csv", "--key", "city",
                       "--accept", "0.99", "--calibration", "bytes.json", "-o", "cleaned.csv"])
    assert status == cli.EXIT_ERROR
    assert "is of the bytes comparison, not text" in capsys.readouterr().err
    assert not (files / "cleaned.csv").exists()


def test_accept_field_names_step_aside_for_the_header_s_own():
    assert cli.new_field_names(["id", "city"], "city", 1, accept=True) == [
        "match_1", "distance_1", "index_1", "margin", "confidence", "accepted"]
    assert cli.new_field_names(["id", "city", "accepted"], "city", 1, accept=True)[-2:] == [
        "city_confidence", "city_accepted"]


def test_the_report_needs_matplotlib_and_says_so_in_one_line(files, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(SystemExit):
        cli.main(["forms.csv", "--column", "city", "--options", "cities.csv", "--key", "city",
                  "--accept", "0.99", "--report", "tradeoff.png"])
    assert capsys.readouterr().err.startswith("pyqorn-match: --report needs matplotlib: pip install matplotlib")


def test_the_report_is_a_figure_of_each_column(files, capsys):
    pytest.importorskip("matplotlib")
    clean(capsys, "--accept", "0.99", "--report", "tradeoff.png")
    assert (files / "tradeoff.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# --- frames ------------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["pandas", "polars"])
def test_a_frame_cleaned_with_accept_gets_its_confidence_and_accepted_columns(kind):
    from pyqorn_index.frames import clean_column

    values = [r for r, _ in readings(80)] + ["", None]
    index = Index(CITIES)
    if kind == "pandas":
        import pandas as pd

        frame = pd.DataFrame({"city": values, "city_accepted": 0})
        cleaned = clean_column(frame, "city", index, accept=0.99)
        assert list(cleaned.columns[2:]) == [f"city2_{r}" for r in
                                             ("best", "distance", "index", "margin", "confidence", "accepted")]
        assert str(cleaned["city2_confidence"].dtype) == "float64" and cleaned["city2_accepted"].dtype == bool
        confidences = cleaned["city2_confidence"].tolist()
        accepted = cleaned["city2_accepted"].tolist()
    else:
        import polars as pl

        cleaned = clean_column(pl.DataFrame({"city": values}), "city", index, accept=0.99)
        assert cleaned.schema["city_confidence"] == pl.Float64 and cleaned.schema["city_accepted"] == pl.Boolean
        confidences = cleaned.get_column("city_confidence").to_list()
        accepted = cleaned.get_column("city_accepted").to_list()
    queries = values[:80]
    rankings = the_command_s_rankings(queries)
    calibration = Calibration.from_candidates(index, queries, rankings=rankings)
    threshold = calibration.threshold(0.99, rankings, queries)
    assert confidences[:80] == calibration.confidences(rankings, queries)
    assert accepted[:80] == [c >= threshold for c in confidences[:80]]
    assert 0 < sum(accepted) < 80
    # Passed over: no confidence, not accepted.
    assert accepted[80:] == [False, False] and all(c is None or c != c for c in confidences[80:])


@pytest.mark.parametrize("accept, cap, message", [(1.0, 5.0, "above 0 and below 1"), (0.99, 2.0, "margin_cap 2")])
def test_a_frame_refuses_an_accept_it_cannot_keep(accept, cap, message):
    import pandas as pd

    from pyqorn_index.frames import clean_column

    with pytest.raises(ValueError, match=message):
        clean_column(pd.DataFrame({"city": ["Breda"] * 30}), "city", Index(CITIES), margin_cap=cap, accept=accept)


def test_a_frame_s_tradeoff_figure_is_drawn(tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    import pandas as pd

    from pyqorn_index.frames import tradeoff_figure

    frame = pd.DataFrame({"city": [r for r, _ in readings(80)]})
    ax = tradeoff_figure(frame, "city", Index(CITIES), path=tmp_path / "city.png")
    assert ax.get_ylabel() == "readings accepted, %"
    assert (tmp_path / "city.png").read_bytes()[:4] == b"\x89PNG"
