"""watch, wait and record against a board with manual wiring whose inputs
the test changes, judged by what was printed or written and by the packets
the board received."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest
from conftest import LIMIT, PLOT, QMUSB, words
from recording_readers import read_csv, read_png, read_vcd, word
from simulators import quiet_for

FIRST_LINE = re.compile(r"^0\.000000 input 0x([0-9A-F]{4})$")
EVENT_LINE = re.compile(r"^(\d+\.\d{6})\.\.(\d+\.\d{6}) line (\d+) (rose|fell) input 0x([0-9A-F]{4})$")

def parse_events(lines):
    """(before, after, line, edge, input) of each event line."""
    parsed = []
    for text in lines:
        m = EVENT_LINE.match(text)
        if not m:
            raise AssertionError("not an event line: %r" % text)
        parsed.append((float(m.group(1)), float(m.group(2)), int(m.group(3)), m.group(4),
                       int(m.group(5), 16)))
    return parsed

@pytest.fixture
def sim(make_sim):
    return make_sim(manual=True)

def wait_until_polled(sim):
    """Until the board has been read again since now: the watch runs."""
    sim.wait_reads(0, 2, sim.mark())

def change_inputs(sim, inputs, pause=0.1):
    for w in inputs:
        sim.set_inputs(0, w)
        time.sleep(pause)

def test_watch_prints_each_edge_with_its_time_bracket(sim, start):
    running = start("watch", "0", "--count", "4")
    running.out.wait_for(FIRST_LINE.pattern)
    wait_until_polled(sim)
    change_inputs(sim, [0x0004, 0x0005, 0x8001])
    assert running.wait() == 0, running.err.lines
    assert running.out.lines[0] == "0.000000 input 0x0000"
    events = parse_events(running.out.lines[1:])
    assert [e[2:] for e in events[:2]] == [(2, "rose", 0x0004), (0, "rose", 0x0005)]
    assert sorted(e[2:] for e in events[2:]) == [(2, "fell", 0x8001), (15, "rose", 0x8001)]
    for before, after, *_ in events:
        assert before < after
    # The two edges of one poll share its bracket.
    assert events[2][:2] == events[3][:2]
    assert events[1][0] > events[0][1] - 1e-6, "in order"
    assert words(sim.writes(0)) == []

def test_watch_json_edge_and_lines(sim, start):
    running = start("watch", "0", "--line", "2,3", "--edge", "rising", "--json",
                         "--count", "2")
    running.out.wait_for('"input": 0')
    wait_until_polled(sim)
    # Line 0 is not watched, and line 2's fall is not an edge asked for.
    change_inputs(sim, [0x0001, 0x0005, 0x0001, 0x0009])
    assert running.wait() == 0, running.err.lines
    objects = [json.loads(l) for l in running.out.lines]
    assert objects[0] == {"time": 0.0, "input": 0}
    assert ([(o["line"], o["edge"], o["input"], o["seqno"], o["line_seqno"], o["lost"])
                      for o in objects[1:]]) == [(2, "rising", 0x0005, 1, 1, 0), (3, "rising", 0x0009, 2, 1, 0)]
    for o in objects[1:]:
        assert o["before"] < o["after"]

def test_watch_duration_and_count_not_reached(sim, qmusb):
    started = time.monotonic()
    result = qmusb("watch", "0", "--duration", "400ms")
    assert result.returncode == 0
    assert time.monotonic() - started >= 0.4
    assert result.stdout == "0.000000 input 0x0000\n"
    result = qmusb("watch", "0", "--duration", "300ms", "--count", "1")
    assert result.returncode == 1

def test_a_signal_ends_watch_and_nothing_more_is_sent(sim, start):
    for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
        running = start("watch", "0")
        running.out.wait_for("input 0x0000")
        running.signal(number)
        assert running.wait() == 0
        assert quiet_for(sim, 0, 0.1), "polling stopped"
    assert words(sim.writes(0)) == []

def test_watch_ends_when_its_reader_goes_away(sim, request):
    process = subprocess.Popen([QMUSB, "watch", "0"], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    request.addfinalizer(lambda: process.poll() is None and process.kill())
    assert process.stdout.readline() == b"0.000000 input 0x0000\n"
    process.stdout.close()  # as `qmusb watch 0 | head -1` does
    assert process.wait(LIMIT) == 0

def test_a_board_unplugged_mid_watch_is_said_when_it_happens(sim, start, runtime):
    for command in [["watch", "0"], ["wait", "0", "--line", "3"],
                    ["record", "0", "-o", os.path.join(str(runtime), "lost.csv")]]:
        running = start(*command)
        wait_until_polled(sim)
        sim.unplug(0)
        assert running.wait() == 1
        message = "\n".join(running.err.lines)
        assert "board 0" in message
        assert os.path.join(str(runtime), "ezusb") in message
        assert "gone" in message
        sim.plug(0)
    with open(os.path.join(str(runtime), "lost.csv")) as f:
        assert read_csv(f.read())[1][0][1:] == (0, 0, 0)

def test_wait_for_a_level_that_is_there_already(sim, qmusb):
    sim.set_inputs(0, 0x0014)
    result = qmusb("wait", "0", "--mask", "0x0C", "--timeout", "10s")
    assert result.returncode == 0, result.stderr
    assert re.search(r"^\d\.\d{6} line 2 high input 0x0014\n$", result.stdout)
    result = qmusb("wait", "0", "--line", "4,5", "--level", "low", "--json")
    assert result.returncode == 0, result.stderr
    assert [(o["line"], o["level"], o["input"]) for o in map(json.loads, result.stdout.splitlines())] == [(5, "low", 0x0014)]
    # An edge is a change: a line already high is none.
    result = qmusb("wait", "0", "--line", "2", "--edge", "rising", "--timeout", "200ms")
    assert result.returncode == 1
    assert "board 0: waited 200ms for a rising edge on line 2" in result.stderr

def test_wait_for_an_edge_that_comes(sim, start):
    running = start("wait", "0", "--line", "8,9", "--edge", "falling")
    wait_until_polled(sim)
    sim.set_inputs(0, 0x0201)
    time.sleep(0.05)
    sim.set_inputs(0, 0x0001)
    assert running.wait() == 0
    [event] = parse_events(running.out.lines)
    assert event[2:] == (9, "fell", 0x0001)
    assert words(sim.writes(0)) == []

def test_wait_times_out(sim, qmusb):
    started = time.monotonic()
    result = qmusb("wait", "0", "--mask", "0100", "--timeout", "300ms")
    assert result.returncode == 1
    assert time.monotonic() - started >= 0.3
    assert result.stdout == ""
    assert "board 0: waited 300ms for line 8 high; it did not come" in result.stderr

def test_a_signal_ends_wait_with_polling_stopped(sim, start):
    running = start("wait", "0", "--line", "15")
    wait_until_polled(sim)
    running.signal(signal.SIGHUP)
    assert running.wait() == 1
    assert quiet_for(sim, 0, 0.1), "polling stopped"
    assert words(sim.writes(0)) == []


# record, on the same board.
CHANGES = [0x0004, 0x0005, 0x0001, 0x8001, 0x0000]

@pytest.fixture
def path(runtime):
    return lambda name: os.path.join(runtime, name)

def test_record_writes_vcd_csv_and_plot_of_the_changes(sim, start, path):
    vcd, csv, png = path("r.vcd"), path("r.csv"), path("r.png")
    plot = ["--plot", png] if PLOT else []
    running = start("record", "0", "--duration", "1500ms", "-o", vcd, "--output", csv,
                         *plot)
    running.err.wait_for("recording board 0 for 1.5s")
    for w in CHANGES:
        sim.set_inputs(0, w)
        time.sleep(0.15)
    assert running.wait() == 0, running.err.lines
    expected = [0x0000] + CHANGES

    with open(vcd) as f:
        timescale, widths, samples = read_vcd(f.read())
    assert timescale == "1 us"
    names = ["%s%d" % (p, n) for p in ("in", "out", "en") for n in range(16)]
    assert widths == {name: 1 for name in names}
    assert samples[0][0] == 0
    times = [t for t, _ in samples]
    assert times == sorted(set(times))
    assert times[-1] >= 1500000, "the end of the recording"
    assert [word(s, "in") for _, s in samples[:-1]] == expected
    assert {(word(s, "out"), word(s, "en")) for _, s in samples} == {(0, 0)}

    with open(csv) as f:
        header, rows = read_csv(f.read())
    assert header == ["time", "input", "output", "enable"]
    assert [r[1] for r in rows[:-1]] == expected
    assert rows[-1][0] == 1.5
    assert {r[2:] for r in rows} == {(0x0000, 0x0000)}
    # Both files hold the same change times.
    assert [round(r[0] * 1e6) for r in rows] == times
    assert words(sim.writes(0)) == []

    if not PLOT:
        return
    with open(png, "rb") as f:
        width, height, pixels = read_png(f.read())
    assert (width, height) == (1200, 580)
    background = pixels[0][0]
    drawn = sum(1 for row in pixels for p in row if p != background)
    assert drawn > width * height // 20, "the plot is not blank"
    assert len({p for row in pixels for p in row}) > 3

def test_output_and_enable_come_with_each_change_in_order(sim, qmusb, start):
    # Another program drives the outputs; each change is stamped with the
    # packet that showed it, in the order they came.
    running = start("record", "0", "-o", "-", "--format", "vcd")
    running.err.wait_for("recording board 0 until a signal")
    writer = qmusb("write", "0", "0300", "--enable", "0F00")
    assert writer.returncode == 0
    time.sleep(0.1)
    sim.set_inputs(0, 0x0001)
    time.sleep(0.1)
    running.signal(signal.SIGINT)
    assert running.wait() == 0
    _, _, samples = read_vcd("\n".join(running.out.lines))
    states = [(word(s, "in"), word(s, "out"), word(s, "en")) for _, s in samples]
    collapsed = [st for i, st in enumerate(states) if i == 0 or st != states[i - 1]]
    # A poll may miss a state that lasted less than a pace, never reorder.
    expected = [(0, 0, 0), (0, 0, 0xFFFF), (0, 0x0300, 0x0F00), (0, 0, 0), (1, 0, 0)]
    assert collapsed[0] == expected[0]
    assert (0, 0x0300, 0x0F00) in collapsed
    assert collapsed[-1] == expected[-1]
    assert collapsed == [st for st in expected if st in collapsed], "in order"

def test_a_killed_recording_keeps_every_change_before_it(sim, start, path):
    vcd, csv = path("killed.vcd"), path("killed.csv")
    running = start("record", "0", "-o", vcd, "-o", csv)
    running.err.wait_for("recording board 0")
    for w in [0x0002, 0x0003]:
        sim.set_inputs(0, w)
        time.sleep(0.1)
    running.process.kill()
    running.wait()
    with open(vcd) as f:
        _, _, samples = read_vcd(f.read())
    # The last change is followed by a time stamp, so it lasts.
    assert [word(s, "in") for _, s in samples[:-1]] == [0x0000, 0x0002, 0x0003]
    assert word(samples[-1][1], "in") == 0x0003
    assert samples[-1][0] > samples[-2][0]
    with open(csv) as f:
        _, rows = read_csv(f.read())
    assert [r[1] for r in rows] == [0x0000, 0x0002, 0x0003]

def test_a_recording_to_standard_output_ends_when_its_reader_goes_away(sim, qmusb, request):
    process = subprocess.Popen([QMUSB, "record", "0", "-o", "-"], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    request.addfinalizer(lambda: process.poll() is None and process.kill())
    assert process.stdout.readline() == b"time,input,output,enable\n"
    process.stdout.close()  # as `qmusb record 0 -o - | head -1` does, inputs quiet
    assert process.wait(LIMIT) == 0

def test_a_signal_ends_the_recording_with_its_end_written(sim, start, path):
    for number in [signal.SIGTERM, signal.SIGHUP]:
        csv = path("signal-%d.csv" % number)
        running = start("record", "0", "-o", csv)
        running.err.wait_for("recording board 0 until a signal")
        sim.set_inputs(0, 0x0002)
        time.sleep(0.1)
        running.signal(number)
        assert running.wait() == 0
        with open(csv) as f:
            _, rows = read_csv(f.read())
        assert [r[1] for r in rows] == [0x0000, 0x0002, 0x0002]
        assert rows[-1][0] > rows[-2][0], "the end, after the last change"
        sim.set_inputs(0, 0x0000)

def test_trigger_with_pretrigger_keeps_what_came_just_before(sim, start, path):
    vcd = path("trigger.vcd")
    running = start("record", "0", "-o", vcd, "--trigger", "2:rising",
                         "--pretrigger", "600ms", "--duration", "300ms")
    running.err.wait_for("waiting for line 2 rising")
    len(sim.wait_reads(0, 2, sim.mark()))
    sim.set_inputs(0, 0x0001)  # too early for the pretrigger window
    time.sleep(1.5)
    sim.set_inputs(0, 0x0003)  # inside it
    time.sleep(0.3)  # well inside, and more than a stalled poll on a busy machine
    sim.set_inputs(0, 0x0007)  # the trigger
    assert running.wait() == 0, running.err.lines
    with open(vcd) as f:
        text = f.read()
    _, _, samples = read_vcd(text)
    assert [word(s, "in") for _, s in samples[:-1]] == [0x0001, 0x0003, 0x0007]
    times = [t for t, _ in samples]
    assert times[0] == 0
    assert times[2] == 600000, "the trigger, a pretrigger after time 0"
    assert times[1] > 0
    assert times[-1] >= 900000, "the duration runs from the trigger"
    assert "trigger line 2 rising at 600000 us" in text

def test_a_level_trigger_that_is_there_starts_at_once(sim, qmusb):
    sim.set_inputs(0, 0x8000)
    result = qmusb("record", "0", "-o", "-", "--trigger", "15:high", "--duration", "200ms")
    assert result.returncode == 0, result.stderr
    _, rows = read_csv(result.stdout)
    assert rows[0] == (0.0, 0x8000, 0, 0)

def test_a_stop_before_the_trigger_records_nothing(sim, start):
    running = start("record", "0", "-o", "-", "--trigger", "3:falling")
    running.err.wait_for("waiting for line 3 falling")
    running.signal(signal.SIGTERM)
    assert running.wait() == 1
    assert running.out.lines == []
    assert "line 3 falling did not come; nothing recorded" in "\n".join(running.err.lines)

def test_a_recording_into_a_device_or_a_fifo(sim, qmusb, path):
    null = path("null.csv")
    os.symlink(os.devnull, null)
    fifo = path("fifo.vcd")
    os.mkfifo(fifo)
    read = []
    reader = threading.Thread(target=lambda: read.append(open(fifo).read()))
    reader.start()
    result = qmusb("record", "0", "--duration", "200ms", "-o", null, "-o", fifo)
    reader.join(LIMIT)
    assert result.returncode == 0, result.stderr
    _, _, samples = read_vcd(read[0])
    assert word(samples[0][1], "in") == 0x0000

def test_a_trigger_that_never_came_leaves_files_as_they_were(sim, start, path):
    existing = path("kept.csv")
    target = path("target.vcd")
    link = path("link.vcd")
    for path in (existing, target):
        with open(path, "w") as f:
            f.write("earlier run\n")
    os.symlink(target, link)
    for end in ("signal", "unplug"):
        running = start("record", "0", "-o", existing, "-o", link,
                             "--trigger", "3:rising")
        running.err.wait_for("waiting for line 3 rising")
        if end == "signal":
            running.signal(signal.SIGTERM)
        else:
            sim.unplug(0)
        assert running.wait() == 1
        assert "nothing recorded" in "\n".join(running.err.lines)
        for path in (existing, target):
            with open(path) as f:
                assert f.read() == "earlier run\n", path
        assert os.path.islink(link)

@pytest.mark.skipif(PLOT, reason="this qmusb draws plots")
def test_without_qt_plot_is_a_usage_error(sim, qmusb, path):
    result = qmusb("record", "0", "--duration", "1s", "--plot", path("p.png"))
    assert result.returncode == 2
    assert "built without Qt" in result.stderr

def test_a_file_that_cannot_be_written_changes_no_board(sim, qmusb, path):
    result = qmusb("record", "0", "--duration", "1s", "-o", path("no/such/dir.vcd"))
    assert result.returncode == 1
    assert "cannot write" in result.stderr
    assert words(sim.writes(0)) == []

