"""The pytest plugin, run on a pretend user's test suite through pytester."""

import importlib.metadata
import os
import re
from pathlib import Path

import pytest

import quillmarusb
from conftest import sim_executable
from quillmarusb import _sim as client

pytest_plugins = ["pytester"]


def _plugin_args():
    # An installed package brings the plugin through its entry point; a
    # checkout on PYTHONPATH needs it named.
    installed = any(e.name == "quillmarusb" for e in importlib.metadata.entry_points(group="pytest11"))
    return [] if installed else ["-p", "quillmarusb.pytest_plugin"]


@pytest.fixture
def run(pytester, monkeypatch):
    monkeypatch.setenv("QMUSB_SIM", sim_executable())
    # The inner pytest imports the package as this one did.
    package = str(Path(quillmarusb.__file__).resolve().parents[1])
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))

    def run(*args):
        return pytester.runpytest_subprocess(*_plugin_args(), "-p", "no:cacheprovider", *args, timeout=240)

    return run


SUITE = """
import quillmarusb
import pytest


def test_passes(qm_board, qm_sim):
    qm_board.output = 0x0003
    assert qm_sim.status(0).output == 0x0003
    assert qm_board.input == 0x0003          # loopback wiring


def test_fails(qm_board, qm_sim):
    qm_board.output = 0x0005
    qm_sim.set_inputs(0, 0x0100)
    assert qm_board.input == 0x0200


def test_leaves_an_output_enabled(qm_sim):
    board = quillmarusb.open(0)
    board.output_enable = 0x0030


def test_unplugs_its_board(qm_board, qm_sim):
    qm_sim.unplug(0)
    qm_sim.plug(0)
    with pytest.raises(quillmarusb.BoardGone):
        qm_board.output = 0x0001


def test_sees_nothing_of_the_tests_before(qm_sim):
    state = qm_sim.status(0)
    assert (state.plugged, state.input, state.output, state.enable, state.wiring) == (
        True, 0, 0, 0, "loopback")
    qm_sim.unplug(0)
    qm_sim.set_inputs(0, 0x00FF)
"""


def _vcd_of(result, test):
    text = result.stdout.str()
    match = re.search(r"(\S+\.vcd)\n", text[text.index(test):] if test in text else "")
    assert match, text
    return Path(match.group(1)).read_text()


def _vcd_words(vcd):
    """{board: [(input, output, enable) after each timestamp]} of a VCD of
    one-bit wires (the only kind PulseView's reader takes)."""
    wires = {}
    board = None
    for kind, rest in re.findall(r"\$(scope|var) (.*?) \$end", vcd):
        if kind == "scope":
            board = int(rest.split()[1].removeprefix("board"))
        else:
            _, width, code, name = rest.split()
            assert width == "1", rest
            port, line = re.fullmatch(r"(in|out|en)(\d+)", name).groups()
            wires[code] = (board, ("in", "out", "en").index(port), int(line))
    words = {b: [0, 0, 0] for b, _, _ in wires.values()}
    seen = {b: [] for b in words}
    for token in vcd.split("$enddefinitions $end")[1].split():
        if token in ("$dumpvars", "$end") or token[0] == "x":
            continue
        if token.startswith("#"):
            for b in words:
                seen[b].append(tuple(words[b]))
            continue
        b, port, line = wires[token[1:]]
        words[b][port] = words[b][port] & ~(1 << line) | int(token[0]) << line
    return {b: seen[b][1:] + [tuple(words[b])] for b in words}


@pytest.mark.parametrize("scope", ["function", "module"])
def test_a_suite_with_passing_failing_and_leaking_tests(pytester, run, scope):
    pytester.makepyfile(test_user=SUITE + SUITE.replace("def test_", "def test_again_"))
    result = run(f"--qm-sim-scope={scope}", "-rfE")
    result.assert_outcomes(passed=8, failed=2, errors=2)  # a teardown error follows a pass
    result.stdout.fnmatch_lines([
        "*test_user.py::test_leaves_an_output_enabled left outputs enabled: board 0 output-enable 0x0030*",
    ])
    # The failing test's report holds the VCD of the board during it.
    seen = _vcd_words(_vcd_of(result, "quillmarusb VCD"))[0]
    assert any(output == 0x0005 for _, output, _ in seen)  # the output word it wrote
    assert any(input == 0x0100 for input, _, _ in seen)  # the inputs it set
    assert "test_passes" not in result.stdout.str().split("quillmarusb VCD")[1][:200]


def test_xdist_workers_each_have_their_own_boards(pytester, run):
    pytester.makepyfile(test_user="""
import os
import pytest


@pytest.mark.parametrize("n", range(6))
def test_one(qm_sim, tmp_path_factory, n):
    qm_sim.set_inputs(0, 1 << n)
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    (tmp_path_factory.getbasetemp().parent / f"seen-{n}").write_text(worker + " " + qm_sim.directory)
    assert qm_sim.status(0).input == 1 << n
""")
    result = run("-p", "xdist", "-n", "2")
    result.assert_outcomes(passed=6)
    seen = [p.read_text().split() for p in pytester.path.glob("**/seen-*")]
    if not seen:
        seen = [p.read_text().split() for p in Path(pytester.path).parent.glob("**/seen-*")]
    assert len({directory for _, directory in seen}) == 6  # one simulator per test
    assert {worker for worker, _ in seen} == {"gw0", "gw1"}


def test_a_shared_simulator_takes_its_module_marker_and_refuses_a_tests_own(pytester, run):
    pytester.makepyfile(test_marked_module="""
import pytest

pytestmark = pytest.mark.qm_sim(boards=3)


def test_module_marker(qm_sim):
    assert len(qm_sim.status()) == 3
""", test_marked_test="""
import pytest


def test_unmarked(qm_sim):
    assert len(qm_sim.status()) == 1


@pytest.mark.qm_sim(boards=2)
def test_own_marker(qm_sim):
    assert len(qm_sim.status()) == 2
""")
    result = run("--qm-sim-scope=module", "-rE")
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["*test_own_marker: its qm_sim marker {'boards': 2} differs from {}*"])
    assert run("--qm-sim-scope=function").ret == pytest.ExitCode.OK


def test_a_marked_test_skips_when_no_board_answers(pytester, run, tmp_path):
    (tmp_path / "ezusb").mkdir(mode=0o700)
    pytester.makepyfile(test_user="""
import pytest


@pytest.mark.qm_board
def test_needs_a_board(qm_board):
    pass
""")
    result = run("--qm-board", "3", "--qm-device-dir", str(tmp_path / "ezusb"), "-rs")
    result.assert_outcomes(skipped=1)
    result.stdout.fnmatch_lines(["*no board answers to --qm-board 3: board 3*"])


def test_real_hardware_options_reach_a_board_by_id(pytester, run, runtime):
    with client.Simulator(2, ids=[7, 200], runtime_dir=runtime, executable=sim_executable()) as bench:
        pytester.makepyfile(test_user="""
import pytest


@pytest.mark.qm_board
def test_by_id(qm_board):
    assert qm_board.id == 200 and qm_board.number == 1


def test_fails(qm_board):
    qm_board.output = 0x0042
    assert qm_board.input == 0
""")
        result = run("--qm-board", "id=200", "--qm-device-dir", str(runtime / "ezusb"))
        result.assert_outcomes(passed=1, failed=1)
        assert any(output == 0x0042 for _, output, _ in _vcd_words(_vcd_of(result, "quillmarusb VCD"))[1])
        assert bench.status(1).enable == 0


@pytest.mark.parametrize("args, text", [
    (["--qm-board", "x"], "--qm-board 'x': a board number"),
    (["--qm-board", "id=300"], "--qm-board 'id=300'"),
    (["--qm-device-dir", "/tmp"], "must name a directory called ezusb"),
    (["--qm-sim-scope", "class"], "invalid choice"),
])
def test_bad_options_are_usage_errors(pytester, run, args, text):
    pytester.makepyfile(test_user="def test_x():\n    pass\n")
    result = run(*args)
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert text in result.stderr.str()


def test_a_simulator_fixture_skips_on_a_real_board_and_starts_no_simulator(pytester, run, runtime):
    # The README's own example: on the bench it must not pass against a
    # private simulator that the library was pointed at instead.
    with client.Simulator(1, manual=True, runtime_dir=runtime, executable=sim_executable()) as bench:
        pytester.makepyfile(test_user="""
import os
import pytest


def test_line_follows(qm_board, qm_sim):
    qm_board.outputs[2] = True
    assert qm_sim.status(0).output == 0x0004
    qm_sim.set_inputs(0, 0x0010)
    assert qm_board.inputs[4]
    qm_board.output_enable = 0


@pytest.mark.qm_sim(manual=True)
def test_marked_for_a_simulator(qm_board):
    qm_board.output = 0x0100


def test_real_board_only(qm_board):
    qm_board.output = 0x0042
    assert qm_board.read().output == 0x0042
""")
        result = run("--qm-board", "0", "--qm-device-dir", str(runtime / "ezusb"), "-rs")
        result.assert_outcomes(passed=1, skipped=2)
        result.stdout.fnmatch_lines(["*test_line_follows*qm_sim needs a simulator: this run uses real boards*"])
        written = [r.output for r in bench.log(0) if r.kind == "write"]
        assert 0x0042 in written and 0x0004 not in written and 0x0100 not in written
