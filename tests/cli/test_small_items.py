"""Command-line details: --id given twice or beside BOARD, wait stopped,
counts in words, failures as JSON under --json."""

import json
import signal
import time

import pytest


USAGE = [
    (["read", "--id", "200", "--id", "7"], "--id given twice ('7' after 200): give one board"),
    (["record", "--id", "1", "--id", "2", "-o", "a.vcd"], "--id given twice"),
    (["selftest", "--id", "1", "--id", "2"], "--id given twice"),
    (["read", "0", "--id", "200"], "BOARD '0' and --id 200: give one of them"),
    (["write", "0", "--id", "200", "FF"], "BOARD '0' and --id 200: give one of them"),
]


@pytest.mark.parametrize("args,message", USAGE)
def test_a_board_chosen_twice_is_refused(qmusb, args, message):
    result = qmusb(*args)
    assert result.returncode == 2
    assert message in result.stderr


def test_write_by_id_still_takes_its_word(make_sim, qmusb):
    make_sim(1, ids=[200])
    result = qmusb("write", "--id", "200", "0003")
    assert result.returncode == 0, result.stderr
    assert "output 0x0003" in result.stdout


def test_wait_stopped_by_ctrl_c_says_so(make_sim, start):
    make_sim(1)
    waiting = start("wait", 0, "--line", 3)
    time.sleep(0.5)
    waiting.process.send_signal(signal.SIGINT)
    assert waiting.wait() == 1
    assert "board 0: stopped by a signal before line 3 high came" in "\n".join(waiting.err.lines)


def test_one_change_is_counted_in_the_singular(make_sim, start, tmp_path):
    sim = make_sim(1, manual=True)
    recording = start("record", 0, "-o", tmp_path / "r.csv", "--duration", "1s")
    recording.err.wait_for("recording board 0")
    sim.set_inputs(0, 1)
    assert recording.wait() == 0
    assert ", 1 change, " in "\n".join(recording.err.lines), recording.err.lines


def test_record_usage_names_format(qmusb):
    usage = qmusb("record", "--help").stdout.split("\n\n")[0]
    assert "--format" in usage


JSON_FAILURES = [
    (["read", "0", "--json"], 1, "device directory"),
    (["read", "0", "--json", "--bogus"], 2, "unknown option '--bogus'"),
    (["info", "--json", "--id", "300"], 2, "board ID '300'"),
    (["list", "--json"], 1, "no board answers"),
    (["wait", "0", "--json", "--line", "2", "--timeout", "100ms"], 1, "it did not come"),
    (["write", "5", "FF", "--json"], 1, "board 5"),
]


@pytest.mark.parametrize("args,status,text", JSON_FAILURES)
def test_under_json_a_failure_is_one_json_object_on_stderr(make_sim, qmusb, args, status, text):
    if args[0] == "wait":
        make_sim(1, manual=True)
    result = qmusb(*args)
    assert result.returncode == status
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    failure = json.loads(lines[0])
    assert failure["command"] == args[0]
    assert failure["status"] == status
    assert text in failure["error"]
