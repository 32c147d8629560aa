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
    (["info"], "missing BOARD (or --id ID)"),
    (["info", "--id", "256"], "board ID '256': 0 to 255"),
    (["read", "--id", "x"], "board ID 'x': 0 to 255"),
    (["read", "--id", "7", "1"], "BOARD '1' and --id 7: give one of them"),
    (["info", "--id"], "option '--id' needs a value"),
    (["info", "2147483648"], "board 2147483648: boards are numbered 0 to 2147483647"),
    (["selftest", "8"], "board 8: boards are numbered 0 to 7"),
    (["read", "x"], "board 'x': boards are numbered 0 to 2147483647"),
    (["read", "0x1"], "board '0x1': boards are numbered 0 to 2147483647"),
    (["read", "+1"], "board '+1': boards are numbered 0 to 2147483647"),
    (["read", "-1"], "unknown option '-1'"),
    (["info", "0", "1"], "unexpected argument '1'"),
    (["read", "0", "--bogus"], "unknown option '--bogus'"),
    (["read", "0", "-x"], "unknown option '-x'"),
    (["watch", "--count", "1", "-xy", "0"], "unknown option '-x'"),
    (["read", "0", "--js=1"], "option '--json' takes no value"),
    (["list", "--json=yes"], "option '--json' takes no value"),
    (["write"], "missing BOARD and HEX"),
    (["write", "0"], "missing HEX"),
    (["write", "--id", "7"], "missing HEX"),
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
    (["watch", "0", "--line", "16"], "line '16': lines are numbered 0 to 15"),
    (["watch", "0", "--line", "2,,3"], "line '': lines are numbered 0 to 15"),
    (["watch", "0", "--edge", "up"], "edge 'up': one of rising, falling, both"),
    (["watch", "0", "--edge", "high"], "edge 'high': one of rising, falling, both"),
    (["wait", "0"], "--line or --mask is required"),
    (["wait", "0", "--mask", "0000"], "mask 0x0000 waits for no line"),
    (["wait", "0", "--line", "2", "--level", "rising"], "level 'rising': one of high, low"),
    (["wait", "0", "--line", "2", "--edge", "both", "--level", "low"], "--edge and --level: give one"),
    (["wait", "0", "--mask", "4", "--timeout", "3000"], "timeout '3000': a whole number"),
    (["record", "0", "--duration", "1s"], "nothing to write"),
    (["record", "0", "-o", "a.vcd", "-o", "a.vcd"], "output file 'a.vcd' given twice"),
    (["record", "0", "-o", "a.vcd", "--format", "vcd"], "--format is for -o -"),
    (["record", "0", "-o", "-", "--format", "json"], "format 'json': vcd or csv"),
    (["record", "0", "-o", "a.vcd", "--pretrigger", "1s"], "--pretrigger needs --trigger"),
    (["record", "0", "-o", "a.vcd", "--trigger", "2"], "trigger '2': LINE:CONDITION"),
    (["record", "0", "-o", "a.vcd", "--trigger", "16:high"], "trigger '16:high': LINE:CONDITION"),
    (["record", "0", "-o", "a.vcd", "--trigger", "2:both"], "trigger condition 'both': one of rising"),
    (["record", "0", "--duration", "1s", "-o", "x.txt"], "output file 'x.txt': the name ends in .vcd or .csv"),
    (["record", "0", "--duration", "1s", "-o", ".vcd"], "output file '.vcd': the name ends in .vcd"),
    (["record", "0", "--duration", "1s", "--plot", "x.jpg"], "plot file 'x.jpg': the name ends in .png"),
    (["record", "0", "--duration", "1s", "-o"], "option '-o' needs a value"),
    (["selftest"], "missing BOARD (or --id ID)"),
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

    def test_help_says_which_commands_only_observe(self):
        for command in ["list", "info", "read", "watch", "wait", "record"]:
            with self.subTest(command=command):
                text = " ".join(self.qmusb(command, "--help").stdout.split())
                self.assertIn("only observe", text)
                self.assertNotIn("enables its outputs", text)
        text = " ".join(self.qmusb("write", "--help").stdout.split())
        self.assertIn("letting it go disables them and sets them to 0", text)

    def test_remote_is_qmusb_remote_beside_qmusb(self):
        result = self.qmusb("remote", "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("qmusb-remote", result.stdout)
        # A host that would be an option of ssh never reaches it.
        result = self.qmusb("remote", "--", "-oProxyCommand=touch /tmp/x")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertBoardUntouched()

    def test_version_is_the_project_version(self):
        for flag in ["--version", "-V"]:
            result = self.qmusb(flag)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, "qmusb %s\n" % os.environ["QM_VERSION"])

    def test_a_board_that_does_not_answer_is_exit_1_naming_board_and_directory(self):
        directory = os.path.join(self.runtime.path, "ezusb")
        for args, board in [(["info", "2"], "board 2"), (["read", "7"], "board 7"),
                            (["write", "3", "FF"], "board 3"), (["watch", "2"], "board 2"),
                            (["wait", "2", "--mask", "1"], "board 2"),
                            (["record", "6", "-o", "-"], "board 6"),
                            (["read", "--id", "99"], "99"), (["selftest", "5"], "board 5")]:
            if args[0] == "selftest":
                # Looking for an ID reads every board; only QuillmarUsb's
                # Find, which selftest calls first, writes to them.
                self.assertEqual(self.sim.writes(0, self.mark) + self.sim.writes(1, self.mark), [])
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                if args[0] != "selftest":  # it prints each call it makes
                    self.assertEqual(result.stdout, "")
                self.assertIn(board, result.stderr)
                self.assertIn(directory, result.stderr)

    def test_a_recording_that_never_began_leaves_files_as_they_were(self):
        existing = os.path.join(self.runtime.path, "kept.csv")
        target = os.path.join(self.runtime.path, "target.vcd")
        link = os.path.join(self.runtime.path, "link.vcd")
        missing = os.path.join(self.runtime.path, "none.csv")
        for path in (existing, target):
            with open(path, "w") as f:
                f.write("earlier run\n")
        os.symlink(target, link)
        result = self.qmusb("record", "4", "--duration", "1s", "-o", existing, "-o", link,
                            "-o", missing)
        self.assertEqual(result.returncode, 1)
        for path in (existing, target):
            with open(path) as f:
                self.assertEqual(f.read(), "earlier run\n")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.exists(missing))


class NoBoards(SimTestCase):
    def test_list_without_boards_is_exit_1(self):
        result = self.qmusb("list")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("no board answers in " + os.path.join(self.runtime.path, "ezusb"),
                      result.stderr)

        result = self.qmusb("list", "--json")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.strip(), "[]")


if __name__ == "__main__":
    unittest.main()
