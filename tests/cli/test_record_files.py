"""What record leaves in its files when it is killed, when its trigger never
comes, and when a FIFO has no reader."""

import os
import signal
import subprocess
import time

import pytest

from conftest import PLOT, QMUSB
from recording_readers import read_vcd, word


@pytest.fixture
def sim(make_sim):
    return make_sim(1, manual=True)


def stamps(text):
    """The time stamps of a VCD's value changes, in order."""
    body = text.split("$enddefinitions $end")[1]
    return [int(line[1:]) for line in body.splitlines() if line.startswith("#")]


def test_a_killed_recording_ends_with_a_time_stamp_after_its_last_change(sim, start, tmp_path):
    vcd = tmp_path / "killed.vcd"
    running = start("record", 0, "-o", vcd)
    running.err.wait_for("recording board 0")
    for w in (0x0002, 0x0003):
        sim.set_inputs(0, w)
        time.sleep(0.1)
    running.process.kill()
    running.wait()
    text = vcd.read_text()
    _, _, samples = read_vcd(text)
    assert [word(s, "in") for _, s in samples[:-1]] == [0, 2, 3]
    assert word(samples[-1][1], "in") == 3
    # One closing stamp: each was written over by the change after it.
    times = stamps(text)
    assert len(times) == 4 and times[-1] == times[-2] + 1, text
    assert text.endswith(f"#{times[-1]}\n")


def test_an_ended_recording_closes_after_its_last_change(sim, start, tmp_path):
    vcd = tmp_path / "ended.vcd"
    running = start("record", 0, "-o", vcd)
    running.err.wait_for("recording board 0")
    sim.set_inputs(0, 0x0001)
    time.sleep(0.1)
    running.process.send_signal(signal.SIGINT)
    assert running.wait() == 0
    times = stamps(vcd.read_text())
    assert len(times) == 3 and times[-1] > times[-2]


@pytest.mark.parametrize("end", ["signal", "kill"])
def test_a_trigger_that_never_came_leaves_no_new_file(sim, start, tmp_path, end):
    files = [tmp_path / "new.vcd", tmp_path / "new.csv"]
    plot = ["--plot", tmp_path / "new.png"] if PLOT else []
    running = start("record", 0, "-o", files[0], "-o", files[1], "--trigger", "3:rising", *plot)
    running.err.wait_for("waiting for line 3 rising")
    if end == "signal":
        running.process.send_signal(signal.SIGTERM)
        assert running.wait() == 1
    else:
        running.kill()
    assert sorted(p.name for p in tmp_path.iterdir()) == []


@pytest.mark.skipif(not PLOT, reason="this qmusb draws no plots")
def test_a_killed_recording_leaves_no_empty_plot(sim, start, tmp_path):
    png = tmp_path / "killed.png"
    running = start("record", 0, "--plot", png)
    running.err.wait_for("recording board 0")
    running.kill()
    assert not png.exists()


def test_a_plot_or_file_that_cannot_be_written_is_refused_at_once(sim, qmusb, tmp_path):
    for args in (["-o", tmp_path / "no" / "such.vcd"], ["--plot", tmp_path / "no" / "such.png"]):
        if args[0] == "--plot" and not PLOT:
            continue
        result = qmusb("record", 0, "--duration", "1s", *args)
        assert result.returncode == 1
        assert "cannot write" in result.stderr and "No such file or directory" in result.stderr


def test_a_fifo_without_a_reader_does_not_hold_the_recording_past_its_duration(sim, runtime, tmp_path):
    fifo = tmp_path / "fifo.vcd"
    os.mkfifo(fifo)
    started = time.monotonic()
    result = subprocess.run(
        [QMUSB, "record", "0", "--duration", "300ms", "-o", str(fifo)], capture_output=True, text=True,
        timeout=15, env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)), stdin=subprocess.DEVNULL,
    )
    assert time.monotonic() - started >= 0.3
    assert result.returncode == 1
    assert "no reader opened the FIFO" in result.stderr


def test_a_fifo_whose_reader_comes_late_gets_the_whole_recording(sim, start, tmp_path):
    fifo = tmp_path / "late.vcd"
    os.mkfifo(fifo)
    running = start("record", 0, "--duration", "600ms", "-o", fifo)
    running.err.wait_for("recording board 0")
    sim.set_inputs(0, 0x0004)
    time.sleep(0.2)
    with open(fifo) as reader:
        text = reader.read()
    assert running.wait() == 0, running.err.lines
    _, _, samples = read_vcd(text)
    assert [word(s, "in") for _, s in samples][0] == 0
    assert any(word(s, "in") == 4 for _, s in samples)
