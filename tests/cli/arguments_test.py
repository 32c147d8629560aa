"""qmusb's command lines: bad arguments, --help, --version, boards that do
not answer. A board is served throughout, and must see nothing of them."""

import os
import unittest

from qmusb_harness import SimTestCase

COMMANDS = ["list", "info", "read", "write", "watch", "wait", "record", "selftest"]

# (arguments, what standard error says); every one exits with status 2.
BAD_ARGUMENTS = [
    ([], "Usage: qmusb COMMAND"),
    (["frob"], "unknown command 'frob'"),
    (["--frob"], "unknown option '--frob'"),
    (["info"], "missing BOARD"),
    (["info", "9"], "board 9: boards are numbered 0 to 7"),
    (["info", "8"], "board 8: boards are numbered 0 to 7"),
    (["read", "x"], "board 'x': boards are numbered 0 to 7"),
    (["read", "0x1"], "board '0x1': boards are numbered 0 to 7"),
    (["read", "+1"], "board '+1': boards are numbered 0 to 7"),
    (["read", "-1"], "unknown option '-1'"),
    (["info", "0", "1"], "unexpected argument '1'"),
    (["read", "0", "--bogus"], "unknown option '--bogus'"),
    (["read", "0", "-x"], "unknown option '-x'"),
    (["read", "--json", "-xy", "0"], "unknown option '-x'"),
    (["read", "0", "--js=1"], "option '--json' takes no value"),
    (["list", "--json=yes"], "option '--json' takes no value"),
    (["write"], "missing BOARD and HEX"),
    (["write", "0"], "missing HEX"),
    (["write", "0", "12345"], "output word '12345': 1 to 4 hex digits"),
    (["write", "0", "0x12345"], "output word '0x12345': 1 to 4 hex digits"),
    (["write", "0", "12G4"], "output word '12G4': 1 to 4 hex digits"),
    (["write", "0", ""], "output word '': 1 to 4 hex digits"),
    (["write", "0", "0x"], "output word '0x': 1 to 4 hex digits"),
    (["write", "0", "1", "--enable", "10000"], "enable word '10000': 1 to 4 hex digits"),
    (["write", "0", "1", "--hold"], "option '--hold' needs a value"),
    (["write", "0", "1", "--hold", "10"], "hold '10': a whole number above 0 and a unit"),
    (["write", "0", "1", "--hold", "0s"], "hold '0s': a whole number above 0"),
    (["write", "0", "1", "--hold", "1.5s"], "hold '1.5s': a whole number above 0"),
    (["write", "0", "1", "--hold", "2h"], "hold '2h': a whole number above 0"),
    (["write", "0", "1", "--hold", "ms"], "hold 'ms': a whole number above 0"),
    (["write", "0", "1", "--hold", "99999999999m"], "hold '99999999999m'"),
    (["watch", "0", "--mask", "0"], "mask 0x0000 watches no line"),
    (["watch", "0", "--mask", "FFFFF"], "mask 'FFFFF': 1 to 4 hex digits"),
    (["watch", "0", "--count", "0"], "count '0': a whole number, 1 or more"),
    (["watch", "0", "--count", "-3"], "count '-3': a whole number, 1 or more"),
    (["watch", "0", "--duration", "soon"], "duration 'soon': a whole number above 0"),
    (["wait", "0"], "--mask is required"),
    (["wait", "0", "--mask", "0000"], "mask 0x0000 waits for no line"),
    (["wait", "0", "--mask", "4", "--timeout", "3000"], "timeout '3000': a whole number"),
    (["record", "0", "-o", "x.vcd"], "--duration is required"),
    (["record", "0", "--duration", "1s"], "nothing to write"),
    (["record", "0", "--duration", "1s", "-o", "x.txt"], "output file 'x.txt': the name ends in .vcd or .csv"),
    (["record", "0", "--duration", "1s", "-o", ".vcd"], "output file '.vcd': the name ends in .vcd"),
    (["record", "0", "--duration", "1s", "--plot", "x.jpg"], "plot file 'x.jpg': the name ends in .png"),
    (["record", "0", "--duration", "1s", "-o"], "option '-o' needs a value"),
    (["selftest"], "missing BOARD"),
    (["selftest", "12"], "board 12: boards are numbered 0 to 7"),
]


class Arguments(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim = self.start_sim("--boards", "2")
        self.mark = self.sim.log.mark()

    def assertBoardUntouched(self):
        self.assertEqual(self.sim.requests(self.mark), [])

    def test_bad_arguments_exit_2_with_a_message_and_touch_no_board(self):
        for args, message in BAD_ARGUMENTS:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                if args and args[0] in COMMANDS:
                    self.assertIn("Try 'qmusb %s --help'." % args[0], result.stderr)
        self.assertBoardUntouched()

    def test_help_of_every_command_touches_no_board(self):
        # Beside arguments that would act, or that are wrong.
        cases = [["--help"], ["-h"], ["help"]] + [[c, "--help"] for c in COMMANDS] + [
            ["selftest", "0", "--help"],
            ["write", "0", "FFFF", "--hold", "forever", "-h"],
            ["watch", "0", "--mask", "bad", "--help"],
            ["record", "9", "--help"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                name = args[0] if args[0] in COMMANDS else "COMMAND"
                self.assertTrue(result.stdout.startswith("Usage: qmusb " + name), result.stdout)
                lines = result.stdout.splitlines()
                self.assertLessEqual(max(len(l) for l in lines), 80, "fits a terminal")
                self.assertLessEqual(len(lines), 25, "fits a screen")
        self.assertBoardUntouched()

    def test_help_names_the_outputs_that_opening_enables(self):
        for command in ["list", "info", "read", "watch", "wait", "record"]:
            with self.subTest(command=command):
                text = " ".join(self.qmusb(command, "--help").stdout.split())
                self.assertIn("enables its outputs at 0", text)
        text = " ".join(self.qmusb("watch", "--help").stdout.split())
        self.assertIn("190 reads a second", text)

    def test_version_is_the_project_version(self):
        for flag in ["--version", "-V"]:
            result = self.qmusb(flag)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, "qmusb %s\n" % os.environ["QM_VERSION"])

    def test_a_board_that_does_not_answer_is_exit_1(self):
        for args in [["info", "2"], ["read", "7"], ["write", "3", "FF"], ["watch", "2"],
                     ["wait", "2", "--mask", "1"], ["selftest", "5"]]:
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("board %s: no board answers" % args[1], result.stderr)

    def test_a_recording_that_never_began_leaves_no_file(self):
        path = os.path.join(self.runtime.path, "none.csv")
        result = self.qmusb("record", "4", "--duration", "1s", "-o", path)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(path))


class NoBoards(SimTestCase):
    def test_list_without_boards_is_exit_1(self):
        result = self.qmusb("list")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("no board answers", result.stderr)

        result = self.qmusb("list", "--json")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.strip(), "[]")


if __name__ == "__main__":
    unittest.main()
