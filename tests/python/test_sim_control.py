"""qmusb-sim --control: what a program driving the simulator relies on."""

import importlib
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import quillmarusb
from conftest import sim_executable
from quillmarusb import _sim as client


@pytest.fixture
def control(runtime):
    with client.Simulator(2, ids=[0x5A, 200], manual=True, runtime_dir=runtime,
                          executable=sim_executable()) as sim:
        yield sim


@pytest.mark.parametrize("line, reason", [
    ("not json", "expected a JSON object"),
    ('{"command": "inputs", "board": 0}', 'missing "word"'),
    ('{"command": "inputs", "board": 2, "word": 1}', '"board" must be a whole number from 0 to 1, not 2'),
    ('{"command": "inputs", "board": 0, "word": 65536}', '"word" must be a whole number from 0 to 65535'),
    ('{"command": "inputs", "board": 0, "word": 1.5}', "only whole numbers"),
    ('{"command": "wiring", "board": 0, "wiring": "crossed"}', '"wiring" must be "loopback" or "manual"'),
    ('{"command": "stall", "board": 0, "ms": -1}', '"ms" must be a whole number'),
    ('{"command": "stall", "board": 0, "ms": 60001}', '"ms" must be a whole number from 0 to 60000, not 60001'),
    ('{"command": "help"}', 'unknown command "help"'),
    ('{"command": "status", "board": [0]}', "nested values"),
    ('{"command": "status", "command": "quit"}', "given twice"),
    ('{"command": "reboot", "board": 0}', 'unknown command "reboot"'),
    ('{"command": "reboot"}', 'unknown command "reboot"'),
    ('{"board": 0}', '"command" must be a string'),
])
def test_a_refused_command_is_answered_with_the_reason_and_serving_goes_on(runtime, line, reason):
    process = subprocess.Popen(
        [sim_executable(), "--control", "--boards", "2"], stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, text=True, env={"XDG_RUNTIME_DIR": str(runtime)})
    out, _ = process.communicate(line + '\n{"command": "status", "tag": "after"}\n{"command": "quit"}\n', 20)
    answers = [json.loads(l) for l in out.splitlines()]
    assert answers[0]["event"] == "ready"
    assert answers[1]["ok"] is False and reason in answers[1]["error"]
    assert answers[2]["ok"] is True and answers[2]["tag"] == "after" and len(answers[2]["boards"]) == 2
    assert answers[-1]["event"] == "stopped" and process.returncode == 0


def test_the_end_of_its_input_stops_it_as_quit_does(runtime):
    process = subprocess.Popen(
        [sim_executable(), "--control"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        env={"XDG_RUNTIME_DIR": str(runtime)})
    assert json.loads(process.stdout.readline())["event"] == "ready"
    process.stdin.close()  # the controller went away without a quit
    assert process.wait(timeout=20) == 0
    assert json.loads(process.stdout.read().splitlines()[-1])["event"] == "stopped"
    assert not (runtime / "ezusb" / "EzUsb-0").exists()


def test_status_gives_every_word_and_the_connections(control):
    with quillmarusb.open(1) as board:
        board.output = 0x00A5
        state = control.status(1)
        assert (state.id, state.plugged, state.output, state.enable, state.wiring, state.connections) == (
            200, True, 0x00A5, 0xFFFF, "manual", 1)
        control.set_inputs(1, 0x0004)
        assert board.input == 0x0004 and control.status(1).input == 0x0004
        assert control.set_wiring(1, "loopback").input == 0x00A5
    # The server sees the connection close a little after the client.
    client.wait_until(lambda: [s.connections for s in control.status()] == [0, 0], "both boards unconnected")


def test_the_log_holds_each_request_decoded_and_clear_starts_it_anew(control):
    before = time.monotonic_ns()
    with quillmarusb.open(0) as board:
        control.set_inputs(0, 0x1234)
        assert board.input == 0x1234
        assert board.vendor == "Quillmar"
    record = control.log(0, clear=True)
    writes = [(r.output, r.enable) for r in record if r.kind == "write"]
    assert writes[0] == (0x0000, 0xFFFF) and writes[-1] == (0x0000, 0x0000)
    reads = [r for r in record if r.kind == "read" and r.input == 0x1234]
    assert reads and reads[0].id == 0x5A and reads[0].pipe == 1
    assert "Quillmar" in [r.text for r in record if r.kind == "string"]
    # The times are the clock the caller's time.monotonic_ns() reads.
    assert before <= record[0].time_ns <= record[-1].time_ns <= time.monotonic_ns()
    assert control.log(0) == []


def test_unplug_and_plug_and_stall_act_on_the_board(control):
    with quillmarusb.open(0):
        assert control.unplug(0).plugged is False
        assert control.status(0).connections == 0  # unplugging closed them
    assert len(quillmarusb.boards()) == 1
    control.plug(0)
    control.stall(0, 300)
    started = time.monotonic()
    with quillmarusb.open(0) as board:
        assert board.id == 0x5A
    assert time.monotonic() - started >= 0.3
    control.stall(0, 0)


def test_requests_stream_as_events_to_the_callback(runtime):
    seen = []
    with client.Simulator(1, runtime_dir=runtime, executable=sim_executable(), on_request=seen.append) as sim:
        with quillmarusb.open(0) as board:
            board.output = 0x0003
        client.wait_until(lambda: any(r.kind == "write" and r.output == 0x0003 for r in seen), "the write event")
        assert all(r.board == 0 for r in seen)
        assert sim.stop() is None
    with client.Simulator(1, quiet=True, runtime_dir=runtime, executable=sim_executable(),
                          on_request=seen.append) as sim:
        seen.clear()
        with quillmarusb.open(0) as board:
            board.output = 0x0003
        assert len(sim.log(0)) > 0 and seen == []


def test_without_a_simulator_the_error_names_the_package_that_has_it(tmp_path, monkeypatch):
    # A copy outside any checkout, so no build tree is there to fall back on.
    package = tmp_path / "site" / "sim_elsewhere"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    for name in ("_sim.py", "_errors.py", "_codes.py"):  # the client and the exceptions it raises
        shutil.copy(Path(client.__file__).with_name(name), package / name)
    monkeypatch.syspath_prepend(str(tmp_path / "site"))
    module = importlib.import_module("sim_elsewhere._sim")
    monkeypatch.delenv("QMUSB_SIM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(module.SimulatorError, match=r"Debian package quillmarusb-tools\)"):
        module.find_executable()


def test_text_outside_ascii_comes_back_as_it_was_sent(runtime):
    # UTF-8 in a path or a tag stays UTF-8; a byte that is not is one
    # character of its own, so every line is still JSON.
    directory = runtime / "prüfstand ✓"
    with client.Simulator(1, runtime_dir=directory, executable=sim_executable()) as sim:
        assert sim.directory == str(directory / "ezusb")
        assert sim.control("status", tag="Prüfung ✓")["tag"] == "Prüfung ✓"
    process = subprocess.Popen(
        [sim_executable(), "--control"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        env={"XDG_RUNTIME_DIR": str(runtime)})
    out, _ = process.communicate(b'{"command": "status", "tag": "st\xe4nd"}\n', 20)
    assert json.loads(out.decode("utf-8").splitlines()[1])["tag"] == "st\u00e4nd"


def test_the_record_queries_filter_by_board_kind_and_time(control):
    with quillmarusb.open(1) as board:
        board.output = 0x0001
    since = control.mark()
    with quillmarusb.open(0) as board:
        board.output = 0x0002
        assert board.input == 0
    with quillmarusb.open(1) as board:
        board.output = 0x0003
    writes = control.wait_writes(1, 3, since)
    assert [(w.output, w.enable) for w in writes] == [(0, 0xFFFF), (0x0003, 0xFFFF), (0, 0)]
    assert all(w.kind == "write" and w.time_ns >= since for w in writes)
    assert (0x0001, 0xFFFF) in [(w.output, w.enable) for w in control.writes(1)]  # before `since`
    assert [(w.output, w.enable) for w in control.writes(0, since)] == [(0, 0xFFFF), (0x0002, 0xFFFF), (0, 0)]
    reads = control.reads(0, since)
    assert reads and all(r.kind == "read" and r.pipe == 1 for r in reads)
    # Every board's, by time: board 0's come before board 1's second open.
    both = control.requests(None, since)
    assert [r.time_ns for r in both] == sorted(r.time_ns for r in both)
    assert {r.board for r in both} == {0, 1} and both[-1].board == 1
    assert len(both) == len(control.requests(0, since)) + len(control.requests(1, since))
    with pytest.raises(AssertionError, match="4 writes to board 0"):
        control.wait_writes(0, 4, since, limit=0.2)
