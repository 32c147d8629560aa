"""qmusb's command lines: bad arguments, --help, --version, boards that do
not answer. A board is served throughout, and must see nothing of them."""

import os

import pytest
from conftest import words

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


@pytest.fixture
def sim(make_sim):
    return make_sim(boards=2)


def assert_board_untouched(sim):
    assert sim.requests() == []


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS)
def test_bad_arguments_exit_2_with_a_message_and_touch_no_board(sim, qmusb, args, message):
    result = qmusb(*args)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert result.stdout == ""
    if args and args[0] in COMMANDS:
        assert "Try 'qmusb %s --help'." % args[0] in result.stderr
    assert_board_untouched(sim)


# Beside arguments that would act, or that are wrong.
HELP_CASES = [["--help"], ["-h"], ["help"]] + [[c, "--help"] for c in COMMANDS] + [
    ["selftest", "0", "--help"],
    ["write", "0", "FFFF", "--hold", "forever", "-h"],
    ["watch", "0", "--mask", "bad", "--help"],
    ["record", "9", "--help"],
]


@pytest.mark.parametrize("args", HELP_CASES)
def test_help_of_every_command_touches_no_board(sim, qmusb, args):
    result = qmusb(*args)
    assert result.returncode == 0, result.stderr
    name = args[0] if args[0] in COMMANDS else "COMMAND"
    assert result.stdout.startswith("Usage: qmusb " + name), result.stdout
    lines = result.stdout.splitlines()
    assert max(len(l) for l in lines) <= 80, "fits a terminal"
    assert len(lines) <= 25, "fits a screen"
    assert_board_untouched(sim)


@pytest.mark.parametrize("command", ["list", "info", "read", "watch", "wait", "record"])
def test_help_says_which_commands_only_observe(sim, qmusb, command):
    text = " ".join(qmusb(command, "--help").stdout.split())
    assert "only observe" in text
    assert "enables its outputs" not in text


def test_help_of_write_says_letting_go_disables(sim, qmusb):
    text = " ".join(qmusb("write", "--help").stdout.split())
    assert "letting it go disables them and sets them to 0" in text


def test_remote_is_qmusb_remote_beside_qmusb(sim, qmusb):
    result = qmusb("remote", "--help")
    assert result.returncode == 0, result.stderr
    assert "qmusb-remote" in result.stdout
    # A host that would be an option of ssh never reaches it.
    result = qmusb("remote", "--", "-oProxyCommand=touch /tmp/x")
    assert result.returncode == 2, result.stderr
    assert_board_untouched(sim)


@pytest.mark.parametrize("flag", ["--version", "-V"])
def test_version_is_the_project_version(sim, qmusb, flag):
    result = qmusb(flag)
    assert result.returncode == 0
    assert result.stdout == "qmusb %s\n" % os.environ["QM_VERSION"]


@pytest.mark.parametrize("args, board", [
    (["info", "2"], "board 2"), (["read", "7"], "board 7"), (["write", "3", "FF"], "board 3"),
    (["watch", "2"], "board 2"), (["wait", "2", "--mask", "1"], "board 2"),
    (["record", "6", "-o", "-"], "board 6"), (["read", "--id", "99"], "99"),
    (["selftest", "5"], "board 5"),
])
def test_a_board_that_does_not_answer_is_exit_1_naming_board_and_directory(sim, qmusb, runtime, args, board):
    directory = os.path.join(runtime, "ezusb")
    result = qmusb(*args)
    assert result.returncode == 1, result.stderr
    if args[0] != "selftest":  # it prints each call it makes
        assert result.stdout == ""
    else:
        # Looking for an ID reads every board; only QuillmarUsb's Find,
        # which selftest calls first, writes to them.
        assert words(sim.writes(0)) + words(sim.writes(1)) != []
    if args[0] != "selftest":
        assert words(sim.writes(0)) + words(sim.writes(1)) == []
    assert board in result.stderr
    assert directory in result.stderr


def test_a_recording_that_never_began_leaves_files_as_they_were(sim, qmusb, runtime):
    existing = os.path.join(runtime, "kept.csv")
    target = os.path.join(runtime, "target.vcd")
    link = os.path.join(runtime, "link.vcd")
    missing = os.path.join(runtime, "none.csv")
    for path in (existing, target):
        with open(path, "w") as f:
            f.write("earlier run\n")
    os.symlink(target, link)
    result = qmusb("record", "4", "--duration", "1s", "-o", existing, "-o", link, "-o", missing)
    assert result.returncode == 1
    for path in (existing, target):
        with open(path) as f:
            assert f.read() == "earlier run\n"
    assert os.path.islink(link)
    assert not os.path.exists(missing)


def test_list_without_boards_is_exit_1(qmusb, runtime):
    result = qmusb("list")
    assert result.returncode == 1
    assert result.stdout == ""
    assert "no board answers in " + os.path.join(runtime, "ezusb") in result.stderr

    result = qmusb("list", "--json")
    assert result.returncode == 1
    assert result.stdout.strip() == "[]"
