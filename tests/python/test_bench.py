"""Bench files from Python, played by qmusb-sim --bench: judged by the
packets the board applied and the changes the simulator says its rules made."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import quillmarusb
from conftest import ROOT, sim_executable
from quillmarusb import _sim

EXAMPLE = ROOT / "examples" / "bench.toml"


@pytest.fixture
def played(runtime):
    """qmusb-sim playing the example bench in this test's directory."""
    with _sim.Simulator(bench=EXAMPLE, runtime_dir=runtime, executable=sim_executable()) as sim:
        yield sim


@pytest.fixture
def bench(played):
    with quillmarusb.bench(EXAMPLE) as opened:
        yield opened


def _writes(sim, board=0):
    return [(r.output, r.enable) for r in sim.log(board) if r.kind == "write" and r.ok]


def test_the_product_answers_power_after_its_delays(played, bench):
    assert played.names == {"dut": 0}
    before = bench.dut.read()
    assert (before.POWER, before.RELAY, before.READY) == (False, False, False)
    written = time.monotonic_ns()
    bench.dut.POWER = True
    assert bench.dut.read().RELAY, "a rule without delay answers before the next read"
    state = bench.dut.READY.wait(True, timeout=2.0)
    assert state.READY and state.POWER and state.RELAY
    ready = [c for c in played.rule_changes() if c["line"] == "READY"]
    assert ready[0]["level"] == 1 and ready[0]["follows"] == "POWER"
    assert ready[0]["time_ns"] - written >= 100_000_000
    # The product's answers are events of their own; the test's stimulus
    # is the packets it wrote, where no input change appears.
    assert {(c["line"], c["level"]) for c in played.rule_changes()} == {("RELAY", 1), ("READY", 1)}
    assert _writes(played)[-1][0] & 0x0001

    bench.dut.POWER = False
    bench.dut.READY.wait(False, timeout=2.0)
    assert not bench.dut.read().RELAY


def test_active_low_lines_at_their_logical_levels_and_raw_bits(played, bench):
    # Opened at the safe levels: RESET (active low) at 0 is high on the wire.
    state = bench.dut.read()
    assert state.output & 0x0002 and not state.RESET and state.enable == 0xFFFF
    bench.dut.RESET = True
    assert _writes(played)[-1][0] & 0x0002 == 0
    assert bench.dut.RESET.level
    bench.dut.set(RESET=False, POWER=True)
    output = _writes(played)[-1][0]
    assert output & 0x0003 == 0x0003, "both in one packet"
    # FAULT is held at 0 by its rule: active low, so its bit is 1.
    assert state.input & 0x0020 and not state.FAULT
    played.set_input("dut", "FAULT", True)
    after = bench.dut.read()
    assert after.FAULT and after.input & 0x0020 == 0
    assert dict(after) == {"POWER": True, "RESET": False, "RELAY": True, "READY": after.READY, "FAULT": True}


def test_names_the_file_lacks_list_the_names_it_has(bench):
    cases = [
        (lambda: bench.dtu, "has no board 'dtu'; its boards are dut"),
        (lambda: bench.dut.POWR, "has no line 'POWR'; its lines are POWER, RESET, RELAY, READY, FAULT"),
        (lambda: setattr(bench.dut, "RELAY", True), "board dut has no output RELAY (outputs: POWER, RESET)"),
        (lambda: bench.dut.read().RDY, "no line 'RDY'"),
    ]
    for call, text in cases:
        with pytest.raises(quillmarusb.UnknownName) as caught:
            call()
        assert text in str(caught.value)
        assert isinstance(caught.value, quillmarusb.Error) and isinstance(caught.value, AttributeError)
    with pytest.raises(quillmarusb.InvalidArgument):
        bench.dut.POWER = 2


def test_a_wait_that_runs_out_raises(bench):
    started = time.monotonic()
    with pytest.raises(quillmarusb.LineTimeout, match=r"dut.READY did not reach 1 within 0.2 s \(it is 0\)"):
        bench.dut.READY.wait(True, timeout=0.2)
    assert time.monotonic() - started >= 0.2


def test_a_board_with_another_id_is_not_used(runtime):
    with _sim.Simulator(1, ids=[7], runtime_dir=runtime, executable=sim_executable()) as sim:
        with quillmarusb.bench(EXAMPLE) as bench:
            with pytest.raises(quillmarusb.BoardNotFound, match="dut"):
                bench.dut.POWER = True
        assert _writes(sim) == []


@pytest.mark.parametrize("text, where", [
    ("[boards.dut]\nid = 200\n[boards.dut.outputs]\nPOWER = 17\n", ":4:9: "),
    ("[boards.dut\n", ":1:"),
])
def test_a_bad_file_is_refused_by_python_and_the_simulator(tmp_path, runtime, text, where):
    path = tmp_path / "bad.toml"
    path.write_text(text)
    with pytest.raises(quillmarusb.BenchError) as caught:
        quillmarusb.bench(path)
    assert f"{path}{where}" in str(caught.value)
    ran = subprocess.run([sim_executable(), "--bench", str(path)], capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)))
    assert ran.returncode == 2
    assert f"{path}{where}" in ran.stderr
    assert not (runtime / "ezusb" / "EzUsb-0").exists()


def test_the_simulator_serves_numbered_boards_at_their_numbers(tmp_path, runtime):
    path = tmp_path / "two.toml"
    path.write_text(
        "[boards.left]\nnumber = 3\n[boards.left.outputs]\nGO = 2\n[boards.left.inputs]\nDONE = 6\n"
        "[boards.left.sim]\nDONE = { follows = \"not GO\", rise = \"50ms\", fall = \"0s\" }\n"
        "[boards.right]\nid = 9\n"
    )
    with _sim.Simulator(bench=path, runtime_dir=runtime, executable=sim_executable()) as sim:
        assert sim.names == {"left": 3, "right": 0}
        assert [s.id for s in sim.status()] == [9, 3]
        with quillmarusb.bench(path) as bench:
            assert bench.left.read().DONE, "not GO, settled at start"
            bench.left.GO = True
            assert not bench.left.read().DONE, "no fall delay"
            bench.left.GO = False
            bench.left.DONE.wait(True, timeout=2.0)
            changes = [(c["name"], c["line"], c["level"], c["invert"]) for c in sim.rule_changes()]
            assert changes == [("left", "DONE", 0, True), ("left", "DONE", 1, True)]
            assert bench.right.board.number == 0
        assert sim.status("left").name == "left"


MYPY_SUITE = """
import quillmarusb


def test_power(bench: quillmarusb.Bench) -> None:
    bench.dut.POWER = True
    state = bench.dut.READY.wait(True, timeout=1.0)
    assert state.READY and bench.dut.read()["RELAY"]
    bench.dut.set(POWER=False)
"""


@pytest.mark.skipif(shutil.which("mypy") is None and not Path("/usr/bin/mypy").exists(),
                    reason="mypy not installed (scripts/python-packages.txt)")
@pytest.mark.parametrize("line, error", [
    ("bench.dut.READY.wiat(True, timeout=1.0)", '"Line" has no attribute "wiat"'),
    ("bench.dut.READY.wait(True, timout=1.0)", 'Unexpected keyword argument "timout"'),
    ("bench.dut.reed()", '"Line" not callable'),
    ("bench.dut.POWER = 3", 'expression has type "int", variable has type "bool"'),
])
def test_a_type_checker_catches_a_misspelt_call_in_a_users_suite(tmp_path, line, error):
    def check(text):
        (tmp_path / "test_user.py").write_text(text)
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir=/dev/null",
             str(tmp_path / "test_user.py")],
            capture_output=True, text=True, timeout=240,
            env=dict(os.environ, MYPYPATH=str(ROOT / "python")))

    good = check(MYPY_SUITE)
    assert good.returncode == 0, good.stdout
    bad = check(MYPY_SUITE + "    " + line + "\n")
    assert bad.returncode == 1 and error in bad.stdout, bad.stdout
