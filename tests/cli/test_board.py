"""list, info, read, write and selftest against virtual boards, judged by
what was printed and by the packets each board received."""

import json
import os
import signal
import subprocess
import time

import pytest
from conftest import LIMIT, QMUSB, words

TAKEN = (0x0000, 0xFFFF)  # write takes the outputs: all enabled, at 0
LET_GO = (0x0000, 0x0000)  # and lets them go disabled and cleared


# Boards served throughout, with IDs 3, 200 and 7.

@pytest.fixture
def sim(make_sim):
    return make_sim(boards=3, ids=[3, 200, 7])

def assert_nothing_written(sim):
    """Observing: not one command packet reached any board."""
    for board in range(3):
        assert words(sim.writes(board)) == [], "board %d was written" % board

def test_list_shows_every_board_with_its_id_strings_and_languages(sim, qmusb):
    result = qmusb("list")
    assert result.returncode == 0, result.stderr
    rows = [line.split() for line in result.stdout.splitlines()]
    assert rows == ([
        ["BOARD", "ID", "VENDOR", "PRODUCT", "LANGUAGES", "CLAIMED", "BY"],
        ["0", "0x03", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
        ["1", "0xC8", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
        ["2", "0x07", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
    ])
    languages = [r.languages for r in sim.requests(1) if r.kind == "string" and r.languages]
    assert languages[-1][0] == 0x0409
    assert_nothing_written(sim)

def test_list_json_skips_a_board_that_is_gone(sim, qmusb):
    assert sim.unplug(1).plugged is False
    result = qmusb("list", "--json")
    assert result.returncode == 0, result.stderr
    boards = json.loads(result.stdout)
    assert [(b["board"], b["id"]) for b in boards] == [(0, 3), (2, 7)]
    for b in boards:
        assert (b["vendor"], b["product"], b["languages"]) == ("Quillmar", "Quillmar-Usb", [0x0409])
    assert_nothing_written(sim)

def test_info_by_number_and_by_id(sim, qmusb):
    result = qmusb("info", "1")
    assert result.returncode == 0, result.stderr
    assert [line.split() for line in result.stdout.splitlines()] == ([
        ["board", "1"], ["id", "0xC8"], ["vendor", "Quillmar"], ["product", "Quillmar-Usb"],
        ["languages", "0x0409"], ["claimed", "by", "-"]])
    for args in [["info", "1", "--json"], ["info", "--id", "200", "--json"],
                 ["info", "--id", "0xc8", "--json"]]:
        result = qmusb(*args)
        assert result.returncode == 0, (args, result.stderr)
        assert json.loads(result.stdout) == ({
            "board": 1, "id": 200, "vendor": "Quillmar", "product": "Quillmar-Usb",
            "languages": [0x0409], "claimed": False, "holder": None}), args
    assert_nothing_written(sim)

def test_write_takes_writes_and_lets_go_saying_so(sim, qmusb):
    result = qmusb("write", "2", "1234", "--enable", "0x00ff")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "board 2: output 0x1234 enable 0x00FF\n"
    assert "board 2 let go: outputs disabled and set to 0 (--hold keeps them)" in result.stderr
    writes = words(sim.wait_writes(2, 3))
    assert writes[0] == TAKEN
    # Output and enable in one packet: undriven lines never carry the word.
    assert (0x1234, 0x00FF) in writes
    assert (0x1234, 0xFFFF) not in writes
    assert writes[-1] == LET_GO
    assert words(sim.writes(0)) + words(sim.writes(1)) == []

    result = qmusb("write", "--id", "3", "a5", "--json")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"board": 0, "output": 0xA5, "enable": 0xFFFF}

def test_write_holds_the_word_for_the_duration(sim, start):
    started = time.monotonic()
    running = start("write", "0", "a5", "--hold", "700ms")
    running.err.wait_for("holding board 0 for 700ms")
    assert (sim.status(0).output, sim.status(0).enable) == (0x00A5, 0xFFFF)
    assert running.wait() == 0
    assert time.monotonic() - started >= 0.7
    assert words(sim.wait_writes(0, 3))[-1] == LET_GO

@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_write_hold_forever_ends_on_a_signal_with_the_board_let_go(sim, start, number):
    mark = sim.mark()
    running = start("write", "1", "42", "--hold", "forever")
    running.err.wait_for("holding board 1 until a signal")
    assert (sim.status(1).output, sim.status(1).enable) == (0x0042, 0xFFFF)
    running.signal(number)
    assert running.wait() == 0
    running.err.wait_for("board 1 let go")
    assert words(sim.wait_writes(1, 3, mark))[-1] == LET_GO

def test_a_board_lost_while_held_is_said_when_it_happens(sim, start, runtime):
    running = start("write", "0", "0F", "--hold", "forever")
    running.err.wait_for("holding board 0")
    sim.unplug(0)
    assert running.wait() == 1
    message = "\n".join(running.err.lines)
    assert "board 0" in message
    assert "while holding its outputs" in message
    assert os.path.join(runtime, "ezusb") in message

def test_read_prints_the_words_of_one_status_packet(sim, qmusb):
    mark = sim.mark()
    assert qmusb("read", "0").stdout == "0x0000\n"
    # The open's packet is the reading: one round trip per run.
    assert len(sim.reads(0, mark)) == 1
    mark = sim.mark()
    qmusb("info", "0")
    assert len(sim.reads(0, mark)) == 1
    result = qmusb("read", "0", "--output", "--enable")
    assert result.stdout == "output 0x0000\nenable 0x0000\n"
    read = json.loads(qmusb("read", "--id", "7", "--all", "--json").stdout)
    assert read == {"input": 0, "output": 0, "enable": 0}
    assert_nothing_written(sim)

def test_observers_see_what_another_program_drives_and_leave_it(sim, qmusb, start):
    holder = start("write", "1", "00A5", "--enable", "00FF", "--hold", "forever")
    holder.err.wait_for("holding board 1")
    mark = sim.mark()
    assert qmusb("read", "1", "--all").stdout == "input 0x00A5\noutput 0x00A5\nenable 0x00FF\n"
    for args in [["info", "1"], ["list"], ["watch", "1", "--duration", "200ms"],
                 ["wait", "1", "--line", "0"], ["record", "1", "--duration", "200ms", "-o", "-"]]:
        assert qmusb(*args).returncode == 0, args
    assert words(sim.writes(1, mark)) == []
    status = sim.status()[1]
    assert (status.output, status.enable) == (0x00A5, 0x00FF)
    holder.signal(signal.SIGTERM)
    assert holder.wait() == 0

@pytest.mark.parametrize("args", [["read", "0"], ["info", "0", "--json"], ["list"], ["--help"],
                                  ["watch", "0", "--count", "1"]])
def test_a_write_error_on_standard_output_is_exit_1(sim, args):
    with open("/dev/full", "w") as full:
        result = subprocess.run([QMUSB, *args], stdout=full, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True, timeout=LIMIT)
    assert result.returncode == 1, result.stderr
    assert "standard output: No space left on device" in result.stderr

def test_selftest_runs_the_session_call_by_call(sim, qmusb):
    result = qmusb("selftest", "2")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Find() -> 3 board(s)"
    assert "ReadInfo(2) -> board ID 0x07" in lines
    assert "WriteOutput(2, 0xA5A5); ReadOutput -> 0xA5A5, ReadInput -> 0xA5A5" in lines
    assert "WaitForIntr(2, 1000) with mask 0x0004 and output 0x0004 -> 0x0004" in lines
    assert 'GetDevice(2) -> "Quillmar-Usb"' in lines
    assert "Close(2) -> 1" in lines
    assert "inputs followed the outputs" in lines[-1]
    outputs = [o for o, e in words(sim.writes(2)) if e == 0xFFFF]
    assert outputs == [0, 0, 0x0001, 0x00FF, 0xA5A5, 0x0000, 0x0004]
    assert qmusb("selftest", "--id", "200").returncode == 0


# What fails, and how it is told.
def test_a_refused_connection_is_exit_1_not_a_reading(make_sim, qmusb, start, runtime):
    sim = make_sim(args=["--max-connections", "1"])
    watcher = start("watch", "0")
    watcher.out.wait_for("input 0x0000")
    for args in [["read", "0"], ["info", "0"], ["write", "0", "FF"], ["list"]]:
        result = qmusb(*args)
        assert result.returncode == 1, (args, result.stdout)
        assert "0x0000" not in result.stdout, args
        assert "board 0" in result.stderr, args
        assert "refused" in result.stderr, args
        assert os.path.join(str(runtime), "ezusb") in result.stderr, args
    assert words(sim.writes(0)) == []
    watcher.signal(signal.SIGINT)
    assert watcher.wait() == 0

def test_a_directory_open_to_others_is_exit_1_saying_where_and_why(make_sim, qmusb, runtime, request):
    make_sim()
    directory = os.path.join(str(runtime), "ezusb")
    os.chmod(directory, 0o755)
    request.addfinalizer(lambda: os.chmod(directory, 0o700))
    for args in [["info", "0"], ["list"], ["read", "--id", "0"]]:
        result = qmusb(*args)
        assert result.returncode == 1, args
        assert result.stdout == "", args
        assert directory in result.stderr, args
        assert "0755" in result.stderr, args


# Boards that come and go.
def test_list_watch_prints_boards_as_they_come_and_go(make_sim, start):
    # Started before any server: the directory does not exist yet.
    running = start("list", "--watch")
    time.sleep(0.2)
    sim = make_sim(boards=2, ids=[5, 6])
    running.out.wait_for(r"board 1 arrived: id 0x06, vendor Quillmar, product Quillmar-Usb, "
                         r"languages 0x0409$")
    sim.unplug(1)
    running.out.wait_for(r"board 1 left$")
    mark = running.out.mark()
    sim.plug(1)
    running.out.wait_for(r"board 1 arrived: id 0x06", since=mark)
    running.signal(signal.SIGHUP)
    assert running.wait() == 0
    events = [l.split()[1:4] for l in running.out.lines]
    assert events == ([["board", "0", "arrived:"], ["board", "1", "arrived:"],
                              ["board", "1", "left"], ["board", "1", "arrived:"]])
    times = [float(l.split()[0]) for l in running.out.lines]
    assert times == sorted(times)
    assert words(sim.writes(0)) + words(sim.writes(1)) == []

def test_list_watch_json_replays_the_boards_present_first(make_sim, start):
    make_sim(boards=2)
    running = start("list", "--watch", "--json")
    running.out.wait_for('"board": 1')
    running.signal(signal.SIGINT)
    assert running.wait() == 0
    objects = [json.loads(l) for l in running.out.lines]
    assert [(o["event"], o["board"], o["id"], o["languages"]) for o in objects] == [("arrived", 0, 0, [0x0409]), ("arrived", 1, 1, [0x0409])]


# A board with manual wiring.

@pytest.fixture
def manual_sim(make_sim):
    return make_sim(manual=True)

def test_read_input_is_what_the_board_sees(manual_sim, qmusb):
    manual_sim.set_inputs(0, 0x80A5)
    assert qmusb("read", "0", "--input").stdout == "0x80A5\n"
    assert qmusb("read", "0", "--all").stdout == "input 0x80A5\noutput 0x0000\nenable 0x0000\n"

def test_selftest_without_loopback_says_the_inputs_did_not_follow(manual_sim, qmusb):
    result = qmusb("selftest", "0")
    assert result.returncode == 0, result.stderr
    assert "-> 0xFFFF (time-out)" in result.stdout
    assert "inputs did not follow the outputs" in result.stdout


