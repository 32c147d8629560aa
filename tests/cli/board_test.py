"""list, info, read, write and selftest against virtual boards, judged by
what was printed and by the packets each board received."""

import json
import os
import signal
import subprocess
import time
import unittest

from qmusb_harness import LIMIT, QMUSB, SimTestCase

TAKEN = (0x0000, 0xFFFF)  # write takes the outputs: all enabled, at 0
LET_GO = (0x0000, 0x0000)  # and lets them go disabled and cleared


class Boards(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--boards", "3", "--ids", "3,200,7")
        self.mark = self.sim.log.mark()
        self.directory = os.path.join(self.runtime.path, "ezusb")

    def assertNothingWritten(self):
        """Observing: not one command packet reached any board."""
        for board in range(3):
            self.assertEqual(self.sim.writes(board, self.mark), [], "board %d was written" % board)

    def test_list_shows_every_board_with_its_id_strings_and_languages(self):
        result = self.qmusb("list")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()]
        self.assertEqual(rows, [
            ["BOARD", "ID", "VENDOR", "PRODUCT", "LANGUAGES", "CLAIMED", "BY"],
            ["0", "0x03", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
            ["1", "0xC8", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
            ["2", "0x07", "Quillmar", "Quillmar-Usb", "0x0409", "-"],
        ])
        self.assertEqual(self.sim.language(1), 0x0409)
        self.assertNothingWritten()

    def test_list_json_skips_a_board_that_is_gone(self):
        self.sim.command("unplug 1", "board 1: unplugged")
        result = self.qmusb("list", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        boards = json.loads(result.stdout)
        self.assertEqual([(b["board"], b["id"]) for b in boards], [(0, 3), (2, 7)])
        for b in boards:
            self.assertEqual((b["vendor"], b["product"], b["languages"]),
                             ("Quillmar", "Quillmar-Usb", [0x0409]))
        self.assertNothingWritten()

    def test_info_by_number_and_by_id(self):
        result = self.qmusb("info", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split() for line in result.stdout.splitlines()], [
            ["board", "1"], ["id", "0xC8"], ["vendor", "Quillmar"], ["product", "Quillmar-Usb"],
            ["languages", "0x0409"], ["claimed", "by", "-"]])
        for args in [["info", "1", "--json"], ["info", "--id", "200", "--json"],
                     ["info", "--id", "0xc8", "--json"]]:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout), {
                    "board": 1, "id": 200, "vendor": "Quillmar", "product": "Quillmar-Usb",
                    "languages": [0x0409], "claimed": False, "holder": None})
        self.assertNothingWritten()

    def test_write_takes_writes_and_lets_go_saying_so(self):
        result = self.qmusb("write", "2", "1234", "--enable", "0x00ff")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "board 2: output 0x1234 enable 0x00FF\n")
        self.assertIn("board 2 let go: outputs disabled and set to 0 (--hold keeps them)",
                      result.stderr)
        writes = self.sim.wait_writes(2, self.mark, 3)
        self.assertEqual(writes[0], TAKEN)
        # Output and enable in one packet: undriven lines never carry the word.
        self.assertIn((0x1234, 0x00FF), writes)
        self.assertNotIn((0x1234, 0xFFFF), writes)
        self.assertEqual(writes[-1], LET_GO)
        self.assertEqual(self.sim.writes(0, self.mark) + self.sim.writes(1, self.mark), [])

        result = self.qmusb("write", "--id", "3", "a5", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), {"board": 0, "output": 0xA5, "enable": 0xFFFF})

    def test_write_holds_the_word_for_the_duration(self):
        started = time.monotonic()
        running = self.start("write", "0", "a5", "--hold", "700ms")
        running.err.wait_for("holding board 0 for 700ms")
        self.sim.command("status", r"board 0: .* output 0x00A5 enable 0xFFFF")
        self.assertEqual(running.wait(), 0)
        self.assertGreaterEqual(time.monotonic() - started, 0.7)
        self.assertEqual(self.sim.wait_writes(0, self.mark, 3)[-1], LET_GO)

    def test_write_hold_forever_ends_on_a_signal_with_the_board_let_go(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number):
                mark = self.sim.log.mark()
                running = self.start("write", "1", "42", "--hold", "forever")
                running.err.wait_for("holding board 1 until a signal")
                self.sim.command("status", r"board 1: .* output 0x0042 enable 0xFFFF")
                running.signal(number)
                self.assertEqual(running.wait(), 0)
                running.err.wait_for("board 1 let go")
                self.assertEqual(self.sim.wait_writes(1, mark, 3)[-1], LET_GO)

    def test_a_board_lost_while_held_is_said_when_it_happens(self):
        running = self.start("write", "0", "0F", "--hold", "forever")
        running.err.wait_for("holding board 0")
        self.sim.command("unplug 0", "board 0: unplugged")
        self.assertEqual(running.wait(), 1)
        message = "\n".join(running.err.lines)
        self.assertIn("board 0", message)
        self.assertIn("while holding its outputs", message)
        self.assertIn(self.directory, message)

    def test_read_prints_the_words_of_one_status_packet(self):
        self.assertEqual(self.qmusb("read", "0").stdout, "0x0000\n")
        result = self.qmusb("read", "0", "--output", "--enable")
        self.assertEqual(result.stdout, "output 0x0000\nenable 0x0000\n")
        words = json.loads(self.qmusb("read", "--id", "7", "--all", "--json").stdout)
        self.assertEqual(words, {"input": 0, "output": 0, "enable": 0})
        self.assertNothingWritten()

    def test_observers_see_what_another_program_drives_and_leave_it(self):
        holder = self.start("write", "1", "00A5", "--enable", "00FF", "--hold", "forever")
        holder.err.wait_for("holding board 1")
        mark = self.sim.log.mark()
        self.assertEqual(self.qmusb("read", "1", "--all").stdout,
                         "input 0x00A5\noutput 0x00A5\nenable 0x00FF\n")
        for args in [["info", "1"], ["list"], ["watch", "1", "--duration", "200ms"],
                     ["wait", "1", "--line", "0"], ["record", "1", "--duration", "200ms", "-o", "-"]]:
            with self.subTest(args=args):
                self.assertEqual(self.qmusb(*args).returncode, 0)
        self.assertEqual(self.sim.writes(1, mark), [])
        status = self.sim.status()[1]
        self.assertEqual((status.output, status.enable), (0x00A5, 0x00FF))
        holder.signal(signal.SIGTERM)
        self.assertEqual(holder.wait(), 0)

    def test_a_write_error_on_standard_output_is_exit_1(self):
        for args in [["read", "0"], ["info", "0", "--json"], ["list"], ["--help"],
                     ["watch", "0", "--count", "1"]]:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                result = subprocess.run([QMUSB, *args], stdout=full, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True, env=self.runtime.env,
                                        timeout=LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("standard output: No space left on device", result.stderr)

    def test_selftest_runs_the_session_call_by_call(self):
        result = self.qmusb("selftest", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "Find() -> 3 board(s)")
        self.assertIn("ReadInfo(2) -> board ID 0x07", lines)
        self.assertIn("WriteOutput(2, 0xA5A5); ReadOutput -> 0xA5A5, ReadInput -> 0xA5A5", lines)
        self.assertIn("WaitForIntr(2, 1000) with mask 0x0004 and output 0x0004 -> 0x0004", lines)
        self.assertIn('GetDevice(2) -> "Quillmar-Usb"', lines)
        self.assertIn("Close(2) -> 1", lines)
        self.assertIn("inputs followed the outputs", lines[-1])
        outputs = [o for o, e in self.sim.writes(2, self.mark) if e == 0xFFFF]
        self.assertEqual(outputs, [0, 0, 0x0001, 0x00FF, 0xA5A5, 0x0000, 0x0004])
        self.assertEqual(self.qmusb("selftest", "--id", "200").returncode, 0)


class Failures(SimTestCase):
    def test_a_refused_connection_is_exit_1_not_a_reading(self):
        sim = self.start_sim("--max-connections", "1")
        watcher = self.start("watch", "0")
        watcher.out.wait_for("input 0x0000")
        for args in [["read", "0"], ["info", "0"], ["write", "0", "FF"], ["list"]]:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertNotIn("0x0000", result.stdout)
                self.assertIn("board 0", result.stderr)
                self.assertIn("refused", result.stderr)
                self.assertIn(os.path.join(self.runtime.path, "ezusb"), result.stderr)
        self.assertEqual(sim.writes(0), [])
        watcher.signal(signal.SIGINT)
        self.assertEqual(watcher.wait(), 0)

    def test_a_directory_open_to_others_is_exit_1_saying_where_and_why(self):
        self.start_sim()
        directory = os.path.join(self.runtime.path, "ezusb")
        os.chmod(directory, 0o755)
        self.addCleanup(os.chmod, directory, 0o700)
        for args in [["info", "0"], ["list"], ["read", "--id", "0"]]:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertIn(directory, result.stderr)
                self.assertIn("0755", result.stderr)


class Hotplug(SimTestCase):
    def test_list_watch_prints_boards_as_they_come_and_go(self):
        # Started before any server: the directory does not exist yet.
        running = self.start("list", "--watch")
        time.sleep(0.2)
        sim = self.start_sim("--boards", "2", "--ids", "5,6")
        running.out.wait_for(r"board 1 arrived: id 0x06, vendor Quillmar, product Quillmar-Usb, "
                             r"languages 0x0409$")
        sim.command("unplug 1", "board 1: unplugged")
        running.out.wait_for(r"board 1 left$")
        mark = running.out.mark()
        sim.command("plug 1", "board 1: plugged")
        running.out.wait_for(r"board 1 arrived: id 0x06", since=mark)
        running.signal(signal.SIGHUP)
        self.assertEqual(running.wait(), 0)
        events = [l.split()[1:4] for l in running.out.lines]
        self.assertEqual(events, [["board", "0", "arrived:"], ["board", "1", "arrived:"],
                                  ["board", "1", "left"], ["board", "1", "arrived:"]])
        times = [float(l.split()[0]) for l in running.out.lines]
        self.assertEqual(times, sorted(times))
        self.assertEqual(sim.writes(0) + sim.writes(1), [])

    def test_list_watch_json_replays_the_boards_present_first(self):
        self.start_sim("--boards", "2")
        running = self.start("list", "--watch", "--json")
        running.out.wait_for('"board": 1')
        running.signal(signal.SIGINT)
        self.assertEqual(running.wait(), 0)
        objects = [json.loads(l) for l in running.out.lines]
        self.assertEqual([(o["event"], o["board"], o["id"], o["languages"]) for o in objects],
                         [("arrived", 0, 0, [0x0409]), ("arrived", 1, 1, [0x0409])])


class ManualWiring(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")

    def test_read_input_is_what_the_board_sees(self):
        self.sim.set_input(0, 0x80A5)
        self.assertEqual(self.qmusb("read", "0", "--input").stdout, "0x80A5\n")
        self.assertEqual(self.qmusb("read", "0", "--all").stdout,
                         "input 0x80A5\noutput 0x0000\nenable 0x0000\n")

    def test_selftest_without_loopback_says_the_inputs_did_not_follow(self):
        result = self.qmusb("selftest", "0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("-> 0xFFFF (time-out)", result.stdout)
        self.assertIn("inputs did not follow the outputs", result.stdout)


if __name__ == "__main__":
    unittest.main()
