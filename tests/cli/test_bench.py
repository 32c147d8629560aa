"""qmusb with a bench file: boards and lines by name, levels logical (the
active-low lines' wire levels judged by the packets the board received), the
recording's named wires read back by sigrok-cli, and qmusb bench."""

import json
import os
import signal
import time
import shutil
import re
import subprocess

import pytest
from conftest import LIMIT, words

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "bench.toml")
# The example's safe levels for dut: POWER 0 (line 0 low), RESET 0 (active-low:
# line 1 high), both enabled.
LET_GO_SAFE = (0x0002, 0x0003)

@pytest.fixture
def sim(make_sim):
    # The example's dut (ID 200) is board 1.
    return make_sim(boards=2, ids=[7, 200])

@pytest.fixture
def bench(qmusb):
    """qmusb with the example bench file."""
    return lambda *args, limit=LIMIT: qmusb("--bench", EXAMPLE, *args, limit=limit)

@pytest.fixture
def file(runtime):
    """A file of the test's own with `text` in it."""

    def write(name, text):
        path = os.path.join(runtime, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    return write


def test_write_sets_only_the_named_lines_at_their_logical_level(sim, qmusb, bench):
    # Another program set the upper lines and left them kept; the named
    # write takes the board over as it is and keeps them.
    holder = qmusb("write", "1", "00F0", "--keep", "30s")
    assert holder.returncode == 0, holder.stderr
    mark = sim.mark()
    result = bench("write", "dut", "POWER=1", "RESET=1", "--json")
    assert result.returncode == 0, result.stderr
    # POWER=1 drives line 0 high; RESET=1 (active-low) drives line 1 low;
    # letting go writes the file's safe levels.
    assert words(sim.writes(1, mark)) == [(0x00F1, 0xFFFF), LET_GO_SAFE]
    reply = json.loads(result.stdout)
    assert reply["bench"] == "dut"
    assert reply["lines"] == {"POWER": 1, "RESET": 1}
    assert reply["output"] == 0x00F1


def test_read_shows_driven_outputs_at_their_logical_level(sim, start, bench):
    holder = start("--bench", EXAMPLE, "write", "dut", "RESET=1", "--hold", "forever")
    holder.err.wait_for("holding")
    result = bench("read", "dut", "RESET", "POWER", "--all")
    assert result.stdout == ("input 0x0000\noutput 0x0000\nenable 0x0002\nRESET 1\n"
                             "POWER 0 (not enabled)\n")


def test_write_enables_named_lines_that_were_not_driven(sim, bench):
    result = bench("write", "dut", "RESET=0")
    assert result.returncode == 0, result.stderr
    # RESET=0 on an active-low line is a high wire; only its line enabled.
    assert words(sim.writes(1)) == [(0x0002, 0x0002), LET_GO_SAFE]
    assert "dut: board 1: output 0x0002 enable 0x0002, RESET 0" in result.stdout
    assert words(sim.writes(0)) == []


def test_read_prints_each_named_line_at_its_logical_level(sim, bench):
    cases = [
        # input word, RELAY (0), READY (4), FAULT (5, active-low)
        (0x0000, 0, 0, 1),
        (0x0011, 1, 1, 1),
        (0x0020, 0, 0, 0),
    ]
    for word, relay, ready, fault in cases:
        sim.set_inputs(1, word)
        result = bench("read", "dut", "--json")
        assert result.returncode == 0, result.stderr
        reply = json.loads(result.stdout)
        assert reply["input"] == word
        assert reply["lines"] == {"POWER": 0, "RESET": 1, "RELAY": relay, "READY": ready, "FAULT": fault}
    result = bench("read", "dut", "FAULT", "READY")
    assert result.stdout == "input 0x0020\nFAULT 0\nREADY 0\n"
    result = bench("read", "dut", "RESET", "POWER")
    assert result.stdout == "input 0x0020\nRESET 1 (not enabled)\nPOWER 0 (not enabled)\n"
    assert words(sim.writes(1)) == [], "read only observes"


def test_list_names_the_boards_the_file_knows(sim, qmusb, bench):
    result = bench("list")
    assert result.returncode == 0, result.stderr
    rows = [line.split() for line in result.stdout.splitlines()]
    assert [(row[0], row[-1]) for row in rows] == [("BOARD", "BENCH"), ("0", "-"), ("1", "dut")]
    reply = json.loads(qmusb("list", "--json", "--bench", EXAMPLE).stdout)
    assert [(b["board"], b["bench"]) for b in reply] == [(0, None), (1, "dut")]
    assert "bench" not in json.loads(qmusb("list", "--json").stdout)[0]


def test_selftest_runs_on_the_bench_board_it_is_given(sim, bench):
    # The dut is board 1 (ID 200), not the first board.
    result = bench("selftest", "dut")
    assert result.returncode == 0, result.stderr
    assert "ReadInfo(1) -> board ID 0xC8" in result.stdout.splitlines()


def test_info_lists_the_named_lines_with_their_polarity(sim, bench):
    result = bench("info", "dut", "--json")
    assert result.returncode == 0, result.stderr
    reply = json.loads(result.stdout)
    assert (reply["board"], reply["id"], reply["bench"]) == (1, 200, "dut")
    assert [(l["name"], l["port"], l["line"], l["active_low"]) for l in reply["lines"]] == ([("POWER", "output", 0, False), ("RESET", "output", 1, True), ("RELAY", "input", 0, False),
         ("READY", "input", 4, False), ("FAULT", "input", 5, True)])
    text = bench("info", "dut").stdout.splitlines()
    assert "line RESET output 1 active-low" in text


def test_a_named_wait_stopped_by_ctrl_c_says_so(sim, start):
    waiting = start("--bench", EXAMPLE, "wait", "dut", "READY=1")
    time.sleep(0.5)
    waiting.process.send_signal(signal.SIGINT)
    assert waiting.wait() == 1
    assert "dut: board 1: stopped by a signal before READY=1 came" in "\n".join(waiting.err.lines)


def test_wait_ends_at_the_named_inputs_logical_level(sim, start, bench):
    sim.set_inputs(1, 0x0000)
    mark = sim.mark()
    waiting = start("--bench", EXAMPLE, "wait", "dut", "FAULT=0", "--timeout", "5s", "--json")
    sim.wait_reads(1, 5, mark)  # past its first look: the watch polls
    sim.set_inputs(1, 0x0020)  # FAULT's wire rises: logical 0
    assert waiting.wait() == 0
    event = json.loads(waiting.out.lines[0])
    assert (event["name"], event["level"], event["line"], event["edge"]) == ("FAULT", 0, 5, "rising")

    result = bench("wait", "dut", "READY=1", "--timeout", "300ms")
    assert result.returncode == 1
    assert "waited 300ms for READY=1; it did not come" in result.stderr
    result = bench("wait", "dut", "READY=1", "--timeout", "300ms", "--json")
    assert result.returncode == 1
    failure = json.loads(result.stderr.splitlines()[-1])
    assert "dut: board 1: waited 300ms for READY=1; it did not come" in failure["error"]
    result = bench("wait", "dut", "FAULT=0")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[1:4] == ["FAULT", "0", "(line"]


def test_watch_names_the_lines_and_their_logical_edges(sim, start, bench):
    sim.set_inputs(1, 0x0000)
    watching = start("--bench", EXAMPLE, "watch", "dut", "FAULT", "READY", "--count", "2")
    watching.out.wait_for("input 0x0000")
    for word in (0x0001, 0x0021):  # RELAY first: not watched
        mark = sim.mark()
        sim.set_inputs(1, word)
        sim.wait_reads(1, 2, mark)  # polled apart
    sim.set_inputs(1, 0x0031)
    assert watching.wait() == 0
    edges = [line.split(" ", 1)[1] for line in watching.out.lines[1:]]
    assert edges == ["FAULT fell (line 5 rose) input 0x0021", "READY rose (line 4) input 0x0031"]


def test_record_names_its_wires_after_the_lines_for_sigrok(sim, start, runtime, bench):
    sigrok = shutil.which("sigrok-cli")
    assert sigrok is not None, "sigrok-cli is missing (scripts/python-packages.txt installs it)"
    vcd = os.path.join(str(runtime), "dut.vcd")
    csv = os.path.join(str(runtime), "dut.csv")
    sim.set_inputs(1, 0x0000)
    recording = start("--bench", EXAMPLE, "record", "dut", "-o", vcd, "-o", csv, "--duration", "1s")
    recording.err.wait_for("recording")
    sim.set_inputs(1, 0x0010)
    assert recording.wait() == 0
    with open(csv) as f:
        rows = [line.strip().split(",") for line in f]
    assert rows[0] == ["time", "input", "output", "enable", "POWER", "RESET", "RELAY", "READY", "FAULT"]
    assert rows[1][4:] == ["0", "1", "0", "0", "1"]
    assert ["0", "1", "0", "1", "1"] in [row[4:] for row in rows[2:]]

    # sigrok reads the named wires; READY goes from 0 to 1, FAULT stays 1.
    done = subprocess.run(
        [sigrok, "-I", "vcd", "-i", vcd, "-O", "csv", "-C", "READY,FAULT,RESET"],
        capture_output=True, text=True, timeout=LIMIT,
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    channels = next(line for line in lines if line.startswith("; Channels")).split(": ", 1)[1].split(", ")
    samples = [dict(zip(channels, line.split(","))) for line in lines if line and line[0] in "01"]
    assert sorted(channels) == ["FAULT", "READY", "RESET"]
    assert samples[0] == {"READY": "0", "FAULT": "1", "RESET": "1"}
    assert samples[-1] == {"READY": "1", "FAULT": "1", "RESET": "1"}


def test_record_triggers_on_a_named_lines_logical_edge(sim, start, bench, runtime):
    csv = os.path.join(runtime, "fault.csv")
    sim.set_inputs(1, 0x0000)  # FAULT's wire low: logical 1
    recording = start("--bench", EXAMPLE, "record", "dut", "-o", csv, "--duration", "200ms",
                      "--trigger", "FAULT:falling")
    recording.err.wait_for("waiting for line 5 rising")
    sim.set_inputs(1, 0x0001)  # another line: no trigger
    sim.set_inputs(1, 0x0021)  # FAULT's wire rises: logical fall
    assert recording.wait() == 0
    with open(csv) as f:
        rows = [line.strip().split(",") for line in f]
    assert (rows[1][1], rows[1][-1]) == ("0x0021", "0")
    result = bench("record", "dut", "-o", csv, "--trigger", "FALT:rising")
    assert result.returncode == 2
    assert "has no input FALT (inputs: RELAY, READY, FAULT)" in result.stderr


def test_bench_says_which_board_answers_and_which_has_another_id(sim, qmusb, file):
    path = file("rig.toml", "[boards.dut]\nid = 200\n[boards.rig]\nnumber = 0\nid = 9\n"
                     "[boards.spare]\nnumber = 5\n[boards.first]\nnumber = 0\n")
    result = qmusb("--bench", path, "bench")
    assert result.returncode == 1, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "dut: ID 200: board 1 answers with ID 200"
    assert lines[1] == "rig: board 0, ID 9: answers with ID 7, not 9"
    assert lines[2].startswith("spare: board 5: board 5: no board answers"), lines[2]
    assert lines[3] == "first: board 0: board 0 answers with ID 7"
    reply = json.loads(qmusb("--bench", path, "bench", "--json").stdout)
    assert [(b["name"], b["answers"], b["id_matches"]) for b in reply] == [("dut", True, True), ("rig", True, False), ("spare", False, False), ("first", True, True)]
    assert reply[1]["id"] == 7
    # Through QMUSB_BENCH, and for the boards named only.
    env_result = subprocess.run(
        [os.environ["QMUSB"], "bench", "dut", "first"], env=dict(os.environ, QMUSB_BENCH=path),
        capture_output=True, text=True, timeout=LIMIT,
    )
    assert env_result.returncode == 0, env_result.stderr
    assert len(env_result.stdout.splitlines()) == 2
    for board in range(2):
        assert words(sim.writes(board)) == []


def test_names_the_file_lacks_are_refused_with_the_names_it_has(sim, qmusb, bench):
    cases = [
        (["read", "duty"], "has no board duty (boards: dut)"),
        (["write", "dut", "POWR=1"], "has no output POWR (outputs: POWER, RESET)"),
        (["write", "dut", "READY=1"], "has no output READY (outputs: POWER, RESET)"),
        (["write", "dut", "POWER=2"], "the level is 0 or 1"),
        (["watch", "dut", "POWER"], "has no input POWER (inputs: RELAY, READY, FAULT)"),
        (["wait", "dut", "READY"], "a line and its level, like POWER=1"),
        (["bench", "rig"], "has no board rig (boards: dut)"),
    ]
    for args, message in cases:
        result = bench(*args)
        assert result.returncode == 2, result.stderr
        assert message in result.stderr
    result = qmusb("read", "dut")
    assert result.returncode == 2
    assert "or named by a bench file (--bench FILE)" in result.stderr
    for board in range(2):
        assert words(sim.writes(board)) == []


def test_a_bad_file_is_exit_2_with_its_place_and_nothing_is_opened(sim, qmusb, runtime, file):
    bad = file("bad.toml", "[boards.dut]\nid = 200\n[boards.dut.outputs]\nPOWER = 16\n")
    for args in (["--bench", bad, "write", "dut", "POWER=1"], ["write", "--bench", bad, "1", "FFFF"],
                 ["--bench", bad, "bench"], ["--bench", os.path.join(str(runtime), "none.toml"), "read", "1"]):
        result = qmusb(*args)
        assert result.returncode == 2, result.stderr
        assert re.search(r"(bad\.toml:4:9: outputs POWER: line 16 is outside 0 to 15"
                                        r"|none\.toml: cannot be read \(No such file or directory\))", result.stderr)
    env_result = subprocess.run(
        [os.environ["QMUSB"], "write", "1", "FFFF"], env=dict(os.environ, QMUSB_BENCH=bad),
        capture_output=True, text=True, timeout=LIMIT,
    )
    assert env_result.returncode == 2, env_result.stderr
    assert "bad.toml:4:9:" in env_result.stderr
    # Under --json the failure is a JSON object too, wherever --bench is.
    for args in (["--bench", bad, "read", "dut", "--json"], ["read", "dut", "--json", "--bench", bad]):
        result = qmusb(*args)
        assert result.returncode == 2, result.stderr
        failure = json.loads(result.stderr)
        assert (failure["command"], failure["status"]) == ("read", 2)
        assert "bad.toml:4:9: outputs POWER: line 16 is outside 0 to 15" in failure["error"]
    assert sim.requests() == [], "no board was opened"

