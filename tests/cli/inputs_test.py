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
import unittest

from qmusb_harness import LIMIT, QMUSB, SimTestCase
from recording_readers import read_csv, read_png, read_vcd, word

PLOT = os.environ["QMUSB_PLOT"] == "1"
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


class Inputs(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")
        self.mark = self.sim.log.mark()

    def wait_until_polled(self):
        """Until the board has been read again since now: the watch runs."""
        self.sim.wait_reads(0, self.sim.log.mark(), 2)

    def change_inputs(self, words, pause=0.1):
        for w in words:
            self.sim.set_input(0, w)
            time.sleep(pause)

    def test_watch_prints_each_edge_with_its_time_bracket(self):
        running = self.start("watch", "0", "--count", "4")
        running.out.wait_for(FIRST_LINE.pattern)
        self.wait_until_polled()
        self.change_inputs([0x0004, 0x0005, 0x8001])
        self.assertEqual(running.wait(), 0, running.err.lines)
        self.assertEqual(running.out.lines[0], "0.000000 input 0x0000")
        events = parse_events(running.out.lines[1:])
        self.assertEqual([e[2:] for e in events[:2]], [(2, "rose", 0x0004), (0, "rose", 0x0005)])
        self.assertEqual(sorted(e[2:] for e in events[2:]),
                         [(2, "fell", 0x8001), (15, "rose", 0x8001)])
        for before, after, *_ in events:
            self.assertLess(before, after)
        # The two edges of one poll share its bracket.
        self.assertEqual(events[2][:2], events[3][:2])
        self.assertGreater(events[1][0], events[0][1] - 1e-6, "in order")
        self.assertEqual(self.sim.writes(0, self.mark), [])

    def test_watch_json_edge_and_lines(self):
        running = self.start("watch", "0", "--line", "2,3", "--edge", "rising", "--json",
                             "--count", "2")
        running.out.wait_for('"input": 0')
        self.wait_until_polled()
        # Line 0 is not watched, and line 2's fall is not an edge asked for.
        self.change_inputs([0x0001, 0x0005, 0x0001, 0x0009])
        self.assertEqual(running.wait(), 0, running.err.lines)
        objects = [json.loads(l) for l in running.out.lines]
        self.assertEqual(objects[0], {"time": 0.0, "input": 0})
        self.assertEqual([(o["line"], o["edge"], o["input"], o["seqno"], o["line_seqno"], o["lost"])
                          for o in objects[1:]],
                         [(2, "rising", 0x0005, 1, 1, 0), (3, "rising", 0x0009, 2, 1, 0)])
        for o in objects[1:]:
            self.assertLess(o["before"], o["after"])

    def test_watch_duration_and_count_not_reached(self):
        started = time.monotonic()
        result = self.qmusb("watch", "0", "--duration", "400ms")
        self.assertEqual(result.returncode, 0)
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual(result.stdout, "0.000000 input 0x0000\n")
        result = self.qmusb("watch", "0", "--duration", "300ms", "--count", "1")
        self.assertEqual(result.returncode, 1)

    def test_a_signal_ends_watch_and_nothing_more_is_sent(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number):
                running = self.start("watch", "0")
                running.out.wait_for("input 0x0000")
                running.signal(number)
                self.assertEqual(running.wait(), 0)
                self.assertTrue(self.sim.quiet_for(0, 0.1), "polling stopped")
        self.assertEqual(self.sim.writes(0, self.mark), [])

    def test_watch_ends_when_its_reader_goes_away(self):
        process = subprocess.Popen([QMUSB, "watch", "0"], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=self.runtime.env)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline(), b"0.000000 input 0x0000\n")
        process.stdout.close()  # as `qmusb watch 0 | head -1` does
        self.assertEqual(process.wait(LIMIT), 0)

    def test_a_board_unplugged_mid_watch_is_said_when_it_happens(self):
        for command in [["watch", "0"], ["wait", "0", "--line", "3"],
                        ["record", "0", "-o", os.path.join(self.runtime.path, "lost.csv")]]:
            with self.subTest(command=command[0]):
                running = self.start(*command)
                self.wait_until_polled()
                self.sim.command("unplug 0", "board 0: unplugged")
                self.assertEqual(running.wait(), 1)
                message = "\n".join(running.err.lines)
                self.assertIn("board 0", message)
                self.assertIn(os.path.join(self.runtime.path, "ezusb"), message)
                self.assertIn("gone", message)
                self.sim.command("plug 0", "board 0: plugged")
        with open(os.path.join(self.runtime.path, "lost.csv")) as f:
            self.assertEqual(read_csv(f.read())[1][0][1:], (0, 0, 0))

    def test_wait_for_a_level_that_is_there_already(self):
        self.sim.set_input(0, 0x0014)
        result = self.qmusb("wait", "0", "--mask", "0x0C", "--timeout", "10s")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^\d\.\d{6} line 2 high input 0x0014\n$")
        result = self.qmusb("wait", "0", "--line", "4,5", "--level", "low", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(o["line"], o["level"], o["input"]) for o in map(json.loads, result.stdout.splitlines())],
                         [(5, "low", 0x0014)])
        # An edge is a change: a line already high is none.
        result = self.qmusb("wait", "0", "--line", "2", "--edge", "rising", "--timeout", "200ms")
        self.assertEqual(result.returncode, 1)
        self.assertIn("board 0: waited 200ms for a rising edge on line 2", result.stderr)

    def test_wait_for_an_edge_that_comes(self):
        running = self.start("wait", "0", "--line", "8,9", "--edge", "falling")
        self.wait_until_polled()
        self.sim.set_input(0, 0x0201)
        time.sleep(0.05)
        self.sim.set_input(0, 0x0001)
        self.assertEqual(running.wait(), 0)
        [event] = parse_events(running.out.lines)
        self.assertEqual(event[2:], (9, "fell", 0x0001))
        self.assertEqual(self.sim.writes(0, self.mark), [])

    def test_wait_times_out(self):
        started = time.monotonic()
        result = self.qmusb("wait", "0", "--mask", "0100", "--timeout", "300ms")
        self.assertEqual(result.returncode, 1)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(result.stdout, "")
        self.assertIn("board 0: waited 300ms for line 8 high; it did not come", result.stderr)

    def test_a_signal_ends_wait_with_polling_stopped(self):
        running = self.start("wait", "0", "--line", "15")
        self.wait_until_polled()
        running.signal(signal.SIGHUP)
        self.assertEqual(running.wait(), 1)
        self.assertTrue(self.sim.quiet_for(0, 0.1), "polling stopped")
        self.assertEqual(self.sim.writes(0, self.mark), [])


class Record(SimTestCase):
    CHANGES = [0x0004, 0x0005, 0x0001, 0x8001, 0x0000]

    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")
        self.mark = self.sim.log.mark()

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
        names = ["%s%d" % (p, n) for p in ("in", "out", "en") for n in range(16)]
        self.assertEqual(widths, {name: 1 for name in names})
        self.assertEqual(samples[0][0], 0)
        times = [t for t, _ in samples]
        self.assertEqual(times, sorted(set(times)))
        self.assertGreaterEqual(times[-1], 1500000, "the end of the recording")
        self.assertEqual([word(s, "in") for _, s in samples[:-1]], expected)
        self.assertEqual({(word(s, "out"), word(s, "en")) for _, s in samples}, {(0, 0)})

        with open(csv) as f:
            header, rows = read_csv(f.read())
        self.assertEqual(header, ["time", "input", "output", "enable"])
        self.assertEqual([r[1] for r in rows[:-1]], expected)
        self.assertEqual(rows[-1][0], 1.5)
        self.assertEqual({r[2:] for r in rows}, {(0x0000, 0x0000)})
        # Both files hold the same change times.
        self.assertEqual([round(r[0] * 1e6) for r in rows], times)
        self.assertEqual(self.sim.writes(0, self.mark), [])

        if not PLOT:
            return
        with open(png, "rb") as f:
            width, height, pixels = read_png(f.read())
        self.assertEqual((width, height), (1200, 580))
        background = pixels[0][0]
        drawn = sum(1 for row in pixels for p in row if p != background)
        self.assertGreater(drawn, width * height // 20, "the plot is not blank")
        self.assertGreater(len({p for row in pixels for p in row}), 3)

    def test_output_and_enable_come_with_each_change_in_order(self):
        # Another program drives the outputs; each change is stamped with the
        # packet that showed it, in the order they came.
        running = self.start("record", "0", "-o", "-", "--format", "vcd")
        running.err.wait_for("recording board 0 until a signal")
        writer = self.qmusb("write", "0", "0300", "--enable", "0F00")
        self.assertEqual(writer.returncode, 0)
        time.sleep(0.1)
        self.sim.set_input(0, 0x0001)
        time.sleep(0.1)
        running.signal(signal.SIGINT)
        self.assertEqual(running.wait(), 0)
        _, _, samples = read_vcd("\n".join(running.out.lines))
        states = [(word(s, "in"), word(s, "out"), word(s, "en")) for _, s in samples]
        collapsed = [st for i, st in enumerate(states) if i == 0 or st != states[i - 1]]
        # A poll may miss a state that lasted less than a pace, never reorder.
        expected = [(0, 0, 0), (0, 0, 0xFFFF), (0, 0x0300, 0x0F00), (0, 0, 0), (1, 0, 0)]
        self.assertEqual(collapsed[0], expected[0])
        self.assertIn((0, 0x0300, 0x0F00), collapsed)
        self.assertEqual(collapsed[-1], expected[-1])
        self.assertEqual(collapsed, [st for st in expected if st in collapsed], "in order")

    def test_a_killed_recording_keeps_every_change_before_it(self):
        vcd, csv = self.path("killed.vcd"), self.path("killed.csv")
        running = self.start("record", "0", "-o", vcd, "-o", csv)
        running.err.wait_for("recording board 0")
        for w in [0x0002, 0x0003]:
            self.sim.set_input(0, w)
            time.sleep(0.1)
        running.process.kill()
        running.wait()
        with open(vcd) as f:
            _, _, samples = read_vcd(f.read())
        # The last change is followed by a time stamp, so it lasts.
        self.assertEqual([word(s, "in") for _, s in samples[:-1]], [0x0000, 0x0002, 0x0003])
        self.assertEqual(word(samples[-1][1], "in"), 0x0003)
        self.assertGreater(samples[-1][0], samples[-2][0])
        with open(csv) as f:
            _, rows = read_csv(f.read())
        self.assertEqual([r[1] for r in rows], [0x0000, 0x0002, 0x0003])

    def test_a_recording_to_standard_output_ends_when_its_reader_goes_away(self):
        process = subprocess.Popen([QMUSB, "record", "0", "-o", "-"], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=self.runtime.env)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline(), b"time,input,output,enable\n")
        process.stdout.close()  # as `qmusb record 0 -o - | head -1` does, inputs quiet
        self.assertEqual(process.wait(LIMIT), 0)

    def test_a_signal_ends_the_recording_with_its_end_written(self):
        for number in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number):
                csv = self.path("signal-%d.csv" % number)
                running = self.start("record", "0", "-o", csv)
                running.err.wait_for("recording board 0 until a signal")
                self.sim.set_input(0, 0x0002)
                time.sleep(0.1)
                running.signal(number)
                self.assertEqual(running.wait(), 0)
                with open(csv) as f:
                    _, rows = read_csv(f.read())
                self.assertEqual([r[1] for r in rows], [0x0000, 0x0002, 0x0002])
                self.assertGreater(rows[-1][0], rows[-2][0], "the end, after the last change")
                self.sim.set_input(0, 0x0000)

    def test_trigger_with_pretrigger_keeps_what_came_just_before(self):
        vcd = self.path("trigger.vcd")
        running = self.start("record", "0", "-o", vcd, "--trigger", "2:rising",
                             "--pretrigger", "600ms", "--duration", "300ms")
        running.err.wait_for("waiting for line 2 rising")
        self.sim.wait_reads(0, self.sim.log.mark(), 2)
        self.sim.set_input(0, 0x0001)  # too early for the pretrigger window
        time.sleep(1.5)
        self.sim.set_input(0, 0x0003)  # inside it
        time.sleep(0.1)
        self.sim.set_input(0, 0x0007)  # the trigger
        self.assertEqual(running.wait(), 0, running.err.lines)
        with open(vcd) as f:
            text = f.read()
        _, _, samples = read_vcd(text)
        self.assertEqual([word(s, "in") for _, s in samples[:-1]], [0x0001, 0x0003, 0x0007])
        times = [t for t, _ in samples]
        self.assertEqual(times[0], 0)
        self.assertEqual(times[2], 600000, "the trigger, a pretrigger after time 0")
        self.assertGreater(times[1], 0)
        self.assertGreaterEqual(times[-1], 900000, "the duration runs from the trigger")
        self.assertIn("trigger line 2 rising at 600000 us", text)

    def test_a_level_trigger_that_is_there_starts_at_once(self):
        self.sim.set_input(0, 0x8000)
        result = self.qmusb("record", "0", "-o", "-", "--trigger", "15:high", "--duration", "200ms")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = read_csv(result.stdout)
        self.assertEqual(rows[0], (0.0, 0x8000, 0, 0))

    def test_a_stop_before_the_trigger_records_nothing(self):
        running = self.start("record", "0", "-o", "-", "--trigger", "3:falling")
        running.err.wait_for("waiting for line 3 falling")
        running.signal(signal.SIGTERM)
        self.assertEqual(running.wait(), 1)
        self.assertEqual(running.out.lines, [])
        self.assertIn("line 3 falling did not come; nothing recorded", "\n".join(running.err.lines))

    def test_a_recording_into_a_device_or_a_fifo(self):
        null = self.path("null.csv")
        os.symlink(os.devnull, null)
        fifo = self.path("fifo.vcd")
        os.mkfifo(fifo)
        read = []
        reader = threading.Thread(target=lambda: read.append(open(fifo).read()))
        reader.start()
        result = self.qmusb("record", "0", "--duration", "200ms", "-o", null, "-o", fifo)
        reader.join(LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, _, samples = read_vcd(read[0])
        self.assertEqual(word(samples[0][1], "in"), 0x0000)

    def test_a_trigger_that_never_came_leaves_files_as_they_were(self):
        existing = self.path("kept.csv")
        target = self.path("target.vcd")
        link = self.path("link.vcd")
        for path in (existing, target):
            with open(path, "w") as f:
                f.write("earlier run\n")
        os.symlink(target, link)
        for end in ("signal", "unplug"):
            with self.subTest(end=end):
                running = self.start("record", "0", "-o", existing, "-o", link,
                                     "--trigger", "3:rising")
                running.err.wait_for("waiting for line 3 rising")
                if end == "signal":
                    running.signal(signal.SIGTERM)
                else:
                    self.sim.unplug(0)
                self.assertEqual(running.wait(), 1)
                self.assertIn("nothing recorded", "\n".join(running.err.lines))
                for path in (existing, target):
                    with open(path) as f:
                        self.assertEqual(f.read(), "earlier run\n", path)
                self.assertTrue(os.path.islink(link))

    @unittest.skipIf(PLOT, "this qmusb draws plots")
    def test_without_qt_plot_is_a_usage_error(self):
        result = self.qmusb("record", "0", "--duration", "1s", "--plot", self.path("p.png"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("built without Qt", result.stderr)

    def test_a_file_that_cannot_be_written_changes_no_board(self):
        result = self.qmusb("record", "0", "--duration", "1s", "-o", self.path("no/such/dir.vcd"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write", result.stderr)
        self.assertEqual(self.sim.writes(0, self.mark), [])


if __name__ == "__main__":
    unittest.main()
