"""qmusb record's VCD writer and the pytest plugin's, on the same changes,
write the same file from its time scale on (the layout of qmusb(1), FILES)."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from quillmarusb.pytest_plugin import _vcd  # noqa: E402

WRITER = os.environ.get("QM_VCD_WRITER") or str(Path(__file__).resolve().parents[2] / "build" / "bin" / "qm-vcd-writer")

# (board, the words at the start, [(microseconds, input, output, enable)], the end)
CASES = [
    (0, (0, 0, 0), [], 500000),
    (0, (0x0001, 0x0000, 0xFFFF), [(5000, 0x0003, 0x0000, 0xFFFF), (10000, 0x0003, 0x00A5, 0xFFFF)], 20000),
    (3, (0, 0, 0), [(1, 0x8000, 0, 0), (2, 0, 0x8000, 0x8000), (250000, 0xFFFF, 0xFFFF, 0xFFFF)], 250000),
    (0, (0xFFFF, 0x1234, 0x00FF), [(7, 0, 0, 0)], 3),
]


def body(text):
    return text[text.index("$timescale"):]


@pytest.mark.parametrize("board,first,changes,end", CASES)
def test_both_writers_write_the_same_file(tmp_path, board, first, changes, end):
    script = [f"begin {board} {' '.join(map(str, first))}"]
    script += [f"change {t} {i} {o} {e}" for t, i, o, e in changes]
    script.append(f"end {end}")
    out = tmp_path / "record.vcd"
    subprocess.run([WRITER, str(out)], input="\n".join(script) + "\n", text=True, check=True)
    started = 1_000_000_000
    samples = {board: [(started, *first)] + [(started + t * 1000, i, o, e) for t, i, o, e in changes]}
    plugin = _vcd(started, samples, started + end * 1000)
    assert body(plugin) == body(out.read_text())


def test_the_last_time_stamp_follows_the_last_change():
    started = 0
    text = _vcd(started, {0: [(0, 0, 0, 0), (4000, 1, 0, 0)]}, 4000)
    assert text.rstrip().splitlines()[-1] == "#5"


def test_words_not_known_at_the_start_are_x():
    text = _vcd(0, {0: [(2000, None, 0x0001, 0x0001)]}, 3000)
    dump = text.split("$dumpvars")[1].split("$end")[0].split()
    assert len(dump) == 48 and all(value[0] == "x" for value in dump)
    assert text.split("#2\n")[1].splitlines()[:16] == [f"{(0x0001 >> n) & 1}{chr(33 + 16 + n)}" for n in range(16)]
