"""watch, wait and record against a board with manual wiring whose inputs
the test changes."""

import os
import re
import signal
import subprocess
import time
import unittest

from qmusb_harness import LIMIT, QMUSB, SimTestCase
from recording_readers import read_csv, read_png, read_vcd, word

CLOSED = (0x0000, 0x0000)
PLOT = os.environ["QMUSB_PLOT"] == "1"
WATCH_LINE = re.compile(r"^(\d+\.\d{6}) input 0x([0-9A-F]{4})( rose [\d ]+?)?( fell [\d ]+)?$")


def parse_watch(lines):
    """(seconds, word, rose, fell) of each line, the lists as numbers."""
    parsed = []
    for line in lines:
        m = WATCH_LINE.match(line)
        if not m:
            raise AssertionError("not a watch line: %r" % line)
        lists = [[int(n) for n in (g or " _ ").split()[1:]] for g in m.groups()[2:]]
        parsed.append((float(m.group(1)), int(m.group(2), 16), *lists))
    return parsed


class Inputs(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")

    def wait_until_reading(self, since):
        """Until the board has seen qmusb's open and a read after it."""
        self.sim.log.wait_for("board 0: write pipe 0: output 0x0000 enable 0xFFFF", since)
        self.sim.log.wait_for("board 0: read pipe 1", self.sim.log.mark())

    def change_inputs(self, words, pause=0.12):
        for w in words:
            self.sim.set_input(0, w)
            time.sleep(pause)

    def test_watch_prints_each_change_with_the_lines_that_rose_and_fell(self):
        running = self.start("watch", "0", "--count", "4")
        running.out.wait_for("^0.000000 input 0x0000$")
        self.change_inputs([0x0004, 0x0005, 0x8001, 0x0000])
        self.assertEqual(running.wait(), 0, running.err.lines)
        lines = parse_watch(running.out.lines)
        self.assertEqual([l[1:] for l in lines], [
            (0x0000, [], []),
            (0x0004, [2], []),
            (0x0005, [0], []),
            (0x8001, [15], [2]),
            (0x0000, [], [0, 15]),
        ])
        times = [l[0] for l in lines]
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[-1], 0.3, "the changes came over at least three pauses")

    def test_watch_mask_leaves_other_lines_out(self):
        running = self.start("watch", "0", "--mask", "0004", "--count", "2")
        running.out.wait_for("input 0x0000")
        self.change_inputs([0x0001, 0x0005, 0x0001, 0x0000])
        self.assertEqual(running.wait(), 0)
        self.assertEqual([l[1:] for l in parse_watch(running.out.lines)[1:]], [
            (0x0005, [2], []),
            (0x0001, [], [2]),
        ])

    def test_watch_duration(self):
        started = time.monotonic()
        result = self.qmusb("watch", "0", "--duration", "400ms")
        self.assertEqual(result.returncode, 0)
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual(result.stdout, "0.000000 input 0x0000\n")
        # The count not reached in time is a time-out.
        result = self.qmusb("watch", "0", "--duration", "300ms", "--count", "1")
        self.assertEqual(result.returncode, 1)

    def test_a_signal_ends_watch_with_the_board_closed(self):
        for number in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=number):
                mark = self.sim.log.mark()
                running = self.start("watch", "0")
                running.out.wait_for("input 0x0000")
                running.signal(number)
                self.assertEqual(running.wait(), 0)
                self.assertEqual(self.sim.writes(0, mark)[-2:], [CLOSED, CLOSED])

    def test_watch_ends_when_its_reader_goes_away(self):
        mark = self.sim.log.mark()
        process = subprocess.Popen([QMUSB, "watch", "0"], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=self.runtime.env)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline(), b"0.000000 input 0x0000\n")
        process.stdout.close()  # as `qmusb watch 0 | head -1` does
        self.assertEqual(process.wait(LIMIT), 0)
        self.assertEqual(self.sim.writes(0, mark)[-2:], [CLOSED, CLOSED])

    def test_wait_for_a_line_that_is_already_high(self):
        self.sim.set_input(0, 0x0014)
        result = self.qmusb("wait", "0", "--mask", "0x0C", "--timeout", "10s")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "status 0x0004 lines 2\n")

    def test_wait_for_a_line_that_comes(self):
        mark = self.sim.log.mark()
        running = self.start("wait", "0", "--mask", "0300")
        self.wait_until_reading(mark)
        self.sim.set_input(0, 0x0001)
        time.sleep(0.05)
        self.sim.set_input(0, 0x0201)
        self.assertEqual(running.wait(), 0)
        self.assertEqual(running.out.lines, ["status 0x0200 lines 9"])
        self.assertEqual(self.sim.writes(0, mark)[-2:], [CLOSED, CLOSED])

    def test_wait_times_out(self):
        started = time.monotonic()
        result = self.qmusb("wait", "0", "--mask", "0100", "--timeout", "300ms")
        self.assertEqual(result.returncode, 1)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(result.stdout, "")
        self.assertIn("no line under mask 0x0100 came within 300ms", result.stderr)

    def test_a_signal_ends_wait_with_the_board_closed_and_polling_stopped(self):
        mark = self.sim.log.mark()
        running = self.start("wait", "0", "--mask", "8000")
        self.wait_until_reading(mark)
        running.signal(signal.SIGINT)
        self.assertEqual(running.wait(), 1)
        self.assertEqual(self.sim.writes(0, mark)[-2:], [CLOSED, CLOSED])
        after_close = self.sim.log.mark()
        time.sleep(0.1)
        self.assertEqual(self.sim.requests(after_close), [])


class Record(SimTestCase):
    CHANGES = [0x0004, 0x0005, 0x0001, 0x8001, 0x0000]

    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")

    def path(self, name):
        return os.path.join(self.runtime.path, name)

    def test_record_writes_vcd_csv_and_plot_of_the_changes(self):
        vcd, csv, png = self.path("r.vcd"), self.path("r.csv"), self.path("r.png")
        plot = ["--plot", png] if PLOT else []
        running = self.start("record", "0", "--duration", "1500ms", "-o", vcd, "--output", csv,
                             *plot)
        running.err.wait_for("recording board 0 for 1.5s")
        for w in self.CHANGES:
            self.sim.set_input(0, w)
            time.sleep(0.15)
        self.assertEqual(running.wait(), 0, running.err.lines)
        expected = [0x0000] + self.CHANGES

        with open(vcd) as f:
            timescale, widths, samples = read_vcd(f.read())
        self.assertEqual(timescale, "1 us")
        names = ["in%d" % n for n in range(16)] + ["out%d" % n for n in range(16)]
        self.assertEqual(widths, {name: 1 for name in names})
        self.assertEqual(samples[0][0], 0)
        times = [t for t, _ in samples]
        self.assertEqual(times, sorted(set(times)))
        self.assertGreaterEqual(times[-1], 1500000, "the end of the recording")
        self.assertEqual([word(s, "in") for _, s in samples[:-1]], expected)
        self.assertEqual({word(s, "out") for _, s in samples}, {0})

        with open(csv) as f:
            header, rows = read_csv(f.read())
        self.assertEqual(header, ["time", "input", "output", "enable"])
        self.assertEqual([r[1] for r in rows[:-1]], expected)
        self.assertEqual(rows[-1][0], 1.5)
        self.assertEqual({r[2:] for r in rows}, {(0x0000, 0xFFFF)})
        # Both files hold the same change times.
        self.assertEqual([round(r[0] * 1e6) for r in rows], times)

        if not PLOT:
            return
        with open(png, "rb") as f:
            width, height, pixels = read_png(f.read())
        self.assertEqual((width, height), (1200, 580))
        background = pixels[0][0]
        drawn = sum(1 for row in pixels for p in row if p != background)
        self.assertGreater(drawn, width * height // 20, "the plot is not blank")
        self.assertGreater(len({p for row in pixels for p in row}), 3)

    def test_a_signal_ends_the_recording_early_and_keeps_it(self):
        csv = self.path("early.csv")
        running = self.start("record", "0", "--duration", "10m", "-o", csv)
        running.err.wait_for("recording board 0")
        self.sim.set_input(0, 0x0002)
        time.sleep(0.1)
        running.signal(signal.SIGTERM)
        self.assertEqual(running.wait(), 0)
        with open(csv) as f:
            _, rows = read_csv(f.read())
        self.assertEqual([r[1] for r in rows[:2]], [0x0000, 0x0002])
        self.assertEqual(self.sim.writes(0)[-2:], [CLOSED, CLOSED])

    @unittest.skipIf(PLOT, "this qmusb draws plots")
    def test_without_qt_plot_is_a_usage_error(self):
        result = self.qmusb("record", "0", "--duration", "1s", "--plot", self.path("p.png"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("built without Qt", result.stderr)

    def test_a_file_that_cannot_be_written_costs_no_board_access(self):
        mark = self.sim.log.mark()
        result = self.qmusb("record", "0", "--duration", "1s", "-o", self.path("no/such/dir.vcd"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write", result.stderr)
        self.assertEqual(self.sim.requests(mark), [])


if __name__ == "__main__":
    unittest.main()
