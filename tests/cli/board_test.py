"""list, info, read, write and selftest against virtual boards, judged by
what was printed and by the packets each board received."""

import json
import signal
import time
import unittest

from qmusb_harness import SimTestCase

OPENED = (0x0000, 0xFFFF)  # the library's open: outputs enabled at 0
CLOSED = (0x0000, 0x0000)  # its close: disabled and cleared


class Boards(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--boards", "3", "--ids", "3,200,7")
        self.mark = self.sim.log.mark()

    def assertNothingDriven(self):
        """Every packet any board got left its outputs at 0."""
        for board in range(3):
            for output, enable in self.sim.writes(board, self.mark):
                self.assertEqual(output, 0, "board %d was written 0x%04X" % (board, output))
                self.assertIn(enable, (0x0000, 0xFFFF))

    def test_list_shows_every_board_with_its_id_and_strings(self):
        result = self.qmusb("list")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()]
        self.assertEqual(rows[0], ["BOARD", "ID", "VENDOR", "PRODUCT", "VERSION"])
        self.assertEqual([r[:4] for r in rows[1:]], [
            ["0", "0x03", "Quillmar", "Quillmar-Usb"],
            ["1", "0xC8", "Quillmar", "Quillmar-Usb"],
            ["2", "0x07", "Quillmar", "Quillmar-Usb"],
        ])
        # The language list comes through as its low byte, a control character.
        self.assertEqual(rows[1][4], "\\x09")
        self.assertNothingDriven()
        # Each board: probed by Find, then opened and closed.
        self.assertEqual(self.sim.writes(1, self.mark), [CLOSED, CLOSED, OPENED, OPENED, CLOSED, CLOSED])

    def test_list_json_skips_a_board_that_is_gone(self):
        self.sim.command("unplug 1", "board 1: unplugged")
        result = self.qmusb("list", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        boards = json.loads(result.stdout)
        self.assertEqual([(b["board"], b["id"]) for b in boards], [(0, 3), (2, 7)])
        for b in boards:
            self.assertEqual((b["vendor"], b["product"], b["version"]),
                             ("Quillmar", "Quillmar-Usb", "\t"))
        self.assertEqual(self.sim.writes(1, self.mark), [])

    def test_info_of_one_board_touches_no_other(self):
        result = self.qmusb("info", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n")[:2], ["board    1", "id       0xC8"])
        info = json.loads(self.qmusb("info", "1", "--json").stdout)
        self.assertEqual(info, {"board": 1, "id": 200, "vendor": "Quillmar",
                                "product": "Quillmar-Usb", "version": "\t"})
        self.assertEqual(self.sim.writes(0, self.mark), [])
        self.assertEqual(self.sim.writes(2, self.mark), [])
        self.assertEqual(self.sim.writes(1, self.mark), [OPENED, OPENED, CLOSED, CLOSED] * 2)

    def test_write_sets_enable_then_output_and_says_the_close_cleared_them(self):
        result = self.qmusb("write", "2", "1234", "--enable", "0x00ff")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "board 2: output 0x1234 enable 0x00FF\n")
        self.assertIn("board 2 closed: the library cleared and disabled its outputs", result.stderr)
        self.assertIn("--hold", result.stderr)
        self.assertEqual(self.sim.writes(2, self.mark), [
            OPENED, OPENED, (0x0000, 0x00FF), (0x1234, 0x00FF), (0x1234, 0x0000), CLOSED])

    def test_write_holds_the_word_for_the_duration(self):
        started = time.monotonic()
        running = self.start("write", "0", "a5", "--hold", "700ms")
        running.err.wait_for("holding board 0 for 700ms")
        self.sim.command("status", r"board 0: .* output 0x00A5 enable 0xFFFF")
        self.assertEqual(running.wait(), 0)
        self.assertGreaterEqual(time.monotonic() - started, 0.7)
        self.assertEqual(self.sim.writes(0, self.mark)[-2:], [(0x00A5, 0x0000), CLOSED])

    def test_write_hold_forever_ends_on_a_signal_with_the_board_closed(self):
        for number in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=number):
                mark = self.sim.log.mark()
                running = self.start("write", "1", "42", "--hold", "forever")
                running.err.wait_for("holding board 1 until a signal")
                self.sim.command("status", r"board 1: .* output 0x0042 enable 0xFFFF")
                running.signal(number)
                self.assertEqual(running.wait(), 0)
                running.err.wait_for("board 1 closed")
                self.assertEqual(self.sim.writes(1, mark)[-2:], [(0x0042, 0x0000), CLOSED])

    def test_read_prints_the_words_the_board_reports(self):
        self.assertEqual(self.qmusb("read", "0").stdout, "0x0000\n")
        result = self.qmusb("read", "0", "--output", "--enable")
        self.assertEqual(result.stdout, "output 0x0000\nenable 0xFFFF\n")
        words = json.loads(self.qmusb("read", "0", "--all", "--json").stdout)
        self.assertEqual(words, {"input": 0, "output": 0, "enable": 0xFFFF})
        self.assertNothingDriven()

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


class ManualWiring(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--manual")

    def test_read_input_is_what_the_board_sees(self):
        self.sim.set_input(0, 0x80A5)
        self.assertEqual(self.qmusb("read", "0", "--input").stdout, "0x80A5\n")
        self.assertEqual(self.qmusb("read", "0", "--all").stdout,
                         "input 0x80A5\noutput 0x0000\nenable 0xFFFF\n")

    def test_selftest_without_loopback_says_the_inputs_did_not_follow(self):
        result = self.qmusb("selftest", "0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("-> 0xFFFF (time-out)", result.stdout)
        self.assertIn("inputs did not follow the outputs", result.stdout)


if __name__ == "__main__":
    unittest.main()
