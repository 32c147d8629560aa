"""pytest plugin for tests of your own against Quillmar-Usb boards.

Installed with the package and loaded by pytest through its ``pytest11``
entry point (or ``-p quillmarusb.pytest_plugin``).

Fixtures:

``qm_sim``
    A qmusb-sim of the test's own, in a private runtime directory (so
    nothing of it is seen by, or leaks into, another test, and each
    pytest-xdist worker has its own), driven through its control mode:
    ``qm_sim.set_inputs(0, 0x0004)``, ``qm_sim.unplug(0)``,
    ``qm_sim.plug(0)``, ``qm_sim.stall(0, 500)``, ``qm_sim.set_wiring(0,
    "loopback")``, ``qm_sim.status(0)`` (a BoardState with every word),
    ``qm_sim.log(0)`` (the requests the board received). Boards are
    configured with the marker ``@pytest.mark.qm_sim(boards=2, ids=[7,
    200], manual=True)``. ``--qm-sim-scope=module`` (or the ini option
    ``qm_sim_scope``) shares one simulator per module: its boards are the
    module's marker's (``pytestmark = pytest.mark.qm_sim(...)``; a test
    with a marker of its own is an error there), and it is reset before
    each test (plugged, on time, inputs 0, outputs disabled, its starting
    wiring, an empty record). While it runs, ``XDG_RUNTIME_DIR`` points
    at its directory, so ``quillmarusb.open()`` finds its boards. On real
    boards (``--qm-board``) a test that asks for ``qm_sim``, or has a
    ``qm_sim`` marker, is skipped with the reason: no simulator is started
    behind its back.

    Its type is ``quillmarusb.pytest_plugin.SimFixture`` (annotate with
    it): a ``Simulator`` of ``quillmarusb._sim``, whose ``status(board)``
    gives a ``BoardState`` and ``status()`` a list of them. A command the
    simulator refuses raises ``SimulatorError``, a ``quillmarusb.Error``.
    The program run is ``$QMUSB_SIM``, else ``qmusb-sim`` on ``PATH``
    (Debian package quillmarusb-tools), else the build tree of the
    checkout the package runs from. Its runtime directory is a
    ``qm-sim-*`` directory in the temporary directory; one left by a run
    killed with SIGKILL or SIGTERM is removed by the next run.

``qm_board``
    An open, driven ``quillmarusb.Board``: board 0 of a ``qm_sim`` by
    default. ``--qm-board N`` or ``--qm-board id=200`` runs the same tests
    on real hardware, served by qmusb-usbd in the usual device directory or
    the one ``--qm-device-dir DIR`` names (a directory called ``ezusb``).
    Closed after the test (outputs disabled). A real board is one per
    bench: run its tests without pytest-xdist's ``-n``, or each worker
    drives the same board.

``qm_bench``
    The boards and lines of a bench file (``--qm-bench FILE``, or the ini
    option ``qm_bench``) by name, a ``quillmarusb.Bench``:
    ``qm_bench.dut.POWER = True``, ``qm_bench.dut.READY.wait(True,
    timeout=1.0)``. By default the ``qm_sim`` of the test (or of its
    module or session, with ``--qm-sim-scope``) plays the file: qmusb-sim
    --bench serves its boards and plays its sim rules, and
    ``qm_sim.set_input("dut", "FAULT", True)`` sets a named input. With
    ``--qm-real`` the file's real boards are used, each claimed for the
    run (for each test under pytest-xdist, so workers take turns) with the
    file's safe levels as its safe word, waited for up to
    ``--qm-claim-wait`` seconds (default 60) when another driver holds it;
    a board that does not answer, answers with another ID or stays held
    fails the tests that use it with that text. Each test starts with the
    named outputs at their safe levels. After a test no bench board may
    be left held off its safe levels (its safe lines may stay driven).

Marker ``@pytest.mark.qm_board``: the test needs a board; it is skipped,
with the reason (what was looked for, where, and what answered), when no
board answers (or, by default, when no qmusb-sim can be run).

After each test that used either fixture, no board may be left with an
output enabled by a holder (a Board the test opened and did not close, a
program it started that still runs): such a test fails at teardown with its
name, the board and the word, and the Boards it left open are closed. (A
virtual board that was unplugged holds its words without anyone driving
them, and does not count.) When a test fails, a VCD of
its boards' inputs, outputs and output-enable words during the test (as the
boards saw them: every request they received, and every qm_sim command) is
written to a file under ``--qm-vcd-dir`` (default the session's temporary
directory), named in the report (a section; its text too with
``--qm-vcd-text``) and in the test's ``user_properties`` as ``qm_vcd``,
which ``--junitxml`` writes as a property. A loopback board's inputs change
in it as its outputs are written. It is laid out as qmusb record's (see
qmusb(1), FILES): one-bit wires in0 to in15, out0 to out15 and en0 to en15
in a scope per board, and a last time stamp after the last change;
PulseView, GTKWave and sigrok-cli open it.
"""

from __future__ import annotations

import os
import re
import shutil
import stat
import tempfile
import threading
import time
from collections.abc import Generator, Iterator
from pathlib import Path
from typing import Any

import pytest

from . import _board, _sim
from ._bench import Bench
from ._board import Board, open as open_board
from ._errors import Error
from ._plugin_bench import BenchFile, Claims, Wire, held_by_another, open_bench_board

_SCOPES = ("function", "module", "package", "session")
_RECORDER = pytest.StashKey["_Recorder"]()
_BENCH = pytest.StashKey["BenchFile | None"]()
# How long a real board another driver holds is waited for, by default.
_CLAIM_WAIT = 60.0


def pytest_addoption(parser: pytest.Parser) -> None:
    """The plugin's options."""
    group = parser.getgroup("quillmarusb", "Quillmar-Usb boards")
    group.addoption(
        "--qm-board",
        metavar="N|id=ID",
        default=None,
        help="run qm_board tests on a real board: its number, or id=ID for its board ID "
        "(default: a virtual board of qmusb-sim)",
    )
    group.addoption(
        "--qm-device-dir",
        metavar="DIR",
        default=None,
        help="the device directory of the real boards, a directory called ezusb "
        "(default: $XDG_RUNTIME_DIR/ezusb)",
    )
    group.addoption(
        "--qm-sim-scope",
        choices=_SCOPES,
        default=None,
        help="how long one qm_sim lives: function (default) or module, package, session "
        "(reset before each test)",
    )
    group.addoption(
        "--qm-vcd-dir",
        metavar="DIR",
        default=None,
        help="where the VCD of a failing test is written (default: the session's temporary directory)",
    )
    group.addoption(
        "--qm-vcd-text",
        action="store_true",
        default=False,
        help="show a failing test's VCD in its report, not only the file's path",
    )
    group.addoption(
        "--qm-bench",
        metavar="FILE",
        default=None,
        help="a bench file (qmusb-bench(5)) for the qm_bench fixture: played by qmusb-sim, "
        "or its real boards with --qm-real",
    )
    group.addoption(
        "--qm-real",
        action="store_true",
        default=False,
        help="run on the bench file's real boards, each claimed for the run (for each test "
        "under pytest-xdist); tests that need a simulator are skipped",
    )
    group.addoption(
        "--qm-claim-wait",
        metavar="SECONDS",
        type=float,
        default=None,
        help=f"how long to wait for a real board another driver holds (default {_CLAIM_WAIT:g}); "
        "then its tests fail naming the holder",
    )
    parser.addini("qm_bench", "the bench file of --qm-bench", default=None)
    parser.addini("qm_sim_scope", "how long one qm_sim lives (function, module, package, session)", default="function")


def pytest_configure(config: pytest.Config) -> None:
    """Registers the markers and checks the options."""
    config.addinivalue_line(
        "markers", "qm_board: the test needs a board; skipped with the reason when none answers"
    )
    config.addinivalue_line(
        "markers", "qm_sim(boards=1, ids=None, manual=False): the boards of the test's qm_sim"
    )
    directory = config.getoption("--qm-device-dir")
    if directory is not None and Path(directory).name != "ezusb":
        raise pytest.UsageError(
            f"--qm-device-dir {directory}: must name a directory called ezusb "
            "(boards are looked for in $XDG_RUNTIME_DIR/ezusb)"
        )
    spec = config.getoption("--qm-board")
    if spec is not None:
        _board_spec(spec)
    scope = _scope_of(config)
    if scope not in _SCOPES:
        raise pytest.UsageError(f"qm_sim_scope {scope!r}: one of {', '.join(_SCOPES)}")
    wait = config.getoption("--qm-claim-wait")
    if wait is not None and not 0 <= wait <= 86400:
        raise pytest.UsageError(f"--qm-claim-wait {wait:g}: 0 to 86400 seconds")
    path = config.getoption("--qm-bench") or config.getini("qm_bench") or None
    if config.getoption("--qm-real") and path is None:
        raise pytest.UsageError("--qm-real: needs --qm-bench FILE, the bench whose boards to use")
    if config.getoption("--qm-real") and spec is not None:
        raise pytest.UsageError("--qm-real and --qm-board: give one (the bench file names its boards)")
    config.stash[_BENCH] = None
    if path is not None:
        try:
            config.stash[_BENCH] = BenchFile(str(path))
        except Error as error:
            raise pytest.UsageError(f"--qm-bench: {error}") from None


def _bench_of(config: pytest.Config) -> BenchFile | None:
    return config.stash.get(_BENCH, None)


def pytest_sessionstart(session: pytest.Session) -> None:
    """Removes what simulators of a killed earlier run left."""
    _remove_dead_sim_dirs(tempfile.gettempdir())


def _scope_of(config: pytest.Config) -> str:
    return str(config.getoption("--qm-sim-scope") or config.getini("qm_sim_scope") or "function")


def _board_spec(spec: str) -> dict[str, int]:
    match = re.fullmatch(r"(?:id=(\d+)|(\d+))", spec)
    if not match or int(match.group(1) or match.group(2)) > (255 if match.group(1) else 2**31 - 1):
        raise pytest.UsageError(f"--qm-board {spec!r}: a board number (0 and up) or id=ID (0 to 255)")
    if match.group(1) is not None:
        return {"id": int(match.group(1))}
    return {"number": int(match.group(2))}


def _real(config: pytest.Config) -> bool:
    return config.getoption("--qm-board") is not None or bool(config.getoption("--qm-real"))


def _claim_wait(config: pytest.Config) -> float:
    wait = config.getoption("--qm-claim-wait")
    return _CLAIM_WAIT if wait is None else float(wait)


@pytest.fixture
def _qm_real_env(request: pytest.FixtureRequest) -> Iterator[None]:
    """XDG_RUNTIME_DIR for --qm-device-dir while a real board is used."""
    directory = request.config.getoption("--qm-device-dir")
    with pytest.MonkeyPatch.context() as patch:
        if directory is not None:
            patch.setenv("XDG_RUNTIME_DIR", str(Path(directory).resolve().parent))
        yield


def _open_real(config: pytest.Config, observe: bool) -> Board:
    # A driven board is claimed: another run, or another pytest-xdist
    # worker, is waited for instead of shared.
    spec = _board_spec(config.getoption("--qm-board"))
    if observe:
        return open_board(spec.get("number"), id=spec.get("id"), observe=True)
    return open_board(spec.get("number"), id=spec.get("id"), wait=_claim_wait(config))


def pytest_runtest_setup(item: pytest.Item) -> None:
    """Skips a test marked qm_board, with the reason, when no board answers,
    and one marked qm_sim on real boards."""
    if item.get_closest_marker("qm_sim") is not None:
        _needs_simulator(item, "its qm_sim marker")
    if item.get_closest_marker("qm_board") is None:
        return
    config = item.config
    if config.getoption("--qm-real"):
        return  # the bench's boards: a test that needs one that does not answer fails, naming it
    if _real(config):
        directory = config.getoption("--qm-device-dir")
        with pytest.MonkeyPatch.context() as patch:
            if directory is not None:
                patch.setenv("XDG_RUNTIME_DIR", str(Path(directory).resolve().parent))
            try:
                _open_real(config, observe=True).close()
            except Error as error:
                pytest.skip(f"no board answers to --qm-board {config.getoption('--qm-board')}: {error}")
        return
    try:
        _sim.find_executable()
    except _sim.SimulatorError as error:
        pytest.skip(f"no virtual board: {error}")


class _Recorder:
    """What the boards saw during one test, for its VCD."""

    def __init__(self) -> None:
        self.samples: dict[int, list[tuple[int, int | None, int | None, int | None]]] = {}
        self.wirings: dict[int, list[tuple[int, str]]] = {}
        self.started = time.monotonic_ns()
        self.lock = threading.Lock()
        self.source: Any = None  # a SimFixture, or a real Board's poller
        # A bench board's scope name and wires (named lines); others have
        # in0..15, out0..15 and en0..15 in a scope "boardN".
        self.wires: dict[int, tuple[str, list[Wire]]] = {}

    def add(self, board: int, time_ns: int, input: int | None, output: int | None, enable: int | None) -> None:
        with self.lock:
            self.samples.setdefault(board, []).append((time_ns, input, output, enable))

    def add_wiring(self, board: int, time_ns: int, wiring: str) -> None:
        with self.lock:
            self.wirings.setdefault(board, []).append((time_ns, wiring))

    def _loopback_at(self, board: int, time_ns: int) -> bool:
        wiring = None
        for at, value in self.wirings.get(board, []):
            if at <= time_ns:
                wiring = value
        return wiring == "loopback"

    def vcd(self) -> str:
        if isinstance(self.source, SimFixture):
            for number in self.source.numbers:
                for r in self.source.log(number):
                    if r.kind not in ("read", "write") or not r.ok:
                        continue
                    input = r.input
                    if r.kind == "write" and r.output is not None and r.enable is not None:
                        # A loopback board's inputs follow its outputs as the
                        # write lands, not when something next reads them.
                        if self._loopback_at(number, r.time_ns):
                            input = r.output & r.enable
                    self.add(number, r.time_ns, input, r.output, r.enable)
        with self.lock:
            return _vcd(self.started, self.samples, time.monotonic_ns(), named=self.wires)


# Laid out as qmusb(1) describes its VCD files (FILES), which qmusb record
# writes too: one-bit wires in0..in15, out0..out15, en0..en15 per board
# (libsigrok's VCD reader, PulseView's, takes no wider vector), every wire
# at #0 in $dumpvars, and a last time stamp after the last change, which
# sigrok's reader would drop otherwise. tests/cli compares the two writers.
_NAMES = ("in", "out", "en")


def _code(wire: int) -> str:
    # Identifier codes of printable characters, as many as it takes.
    code = chr(33 + wire % 94)
    while wire >= 94:
        wire = wire // 94 - 1
        code += chr(33 + wire % 94)
    return code


def _vcd(
    started: int,
    samples: dict[int, list[tuple[int, int | None, int | None, int | None]]],
    ended: int,
    comment: str = "quillmarusb: the boards' words during the test",
    named: dict[int, tuple[str, list[Wire]]] | None = None,
) -> str:
    """The words of `samples` (per board: CLOCK_MONOTONIC ns and the three
    words, None where a sample does not tell) from `started` to `ended`;
    a board in `named` (a bench board) also gets a scope of its name with
    its named lines at their logical levels."""
    lines = ["$comment", f"  {comment}", "$end", "$timescale 1 us $end"]
    wires: list[tuple[int, int, int, str, bool]] = []  # board, word, line, code, inverted
    for board in sorted(samples):
        lines.append(f"$scope module board{board} $end")
        for k, name in enumerate(_NAMES):
            for line in range(16):
                code = _code(len(wires))
                wires.append((board, k, line, code, False))
                lines.append(f"$var wire 1 {code} {name}{line} $end")
        if board in (named or {}):
            scope, lines_named = (named or {})[board]
            lines += ["$upscope $end", f"$scope module {scope} $end"]
            for name, k, line, inverted in lines_named:
                code = _code(len(wires))
                wires.append((board, k, line, code, inverted))
                lines.append(f"$var wire 1 {code} {name} $end")
        lines.append("$upscope $end")
    lines.append("$enddefinitions $end")

    # Each sample's words at the microsecond it falls in, in time order; a
    # later sample of the same microsecond wins.
    events: list[tuple[int, int, int, int]] = []
    for board, rows in samples.items():
        for time_ns, *words in rows:
            stamp = max(0, time_ns - started) // 1000
            events += [(stamp, board, k, word) for k, word in enumerate(words) if word is not None]
    events.sort(key=lambda event: event[0])
    state: dict[tuple[int, int], int] = {}
    shown: dict[tuple[int, int], int] = {}

    def bit(word: int | None, line: int, inverted: bool) -> str:
        return "x" if word is None else str((word >> line & 1) ^ inverted)

    def changed(board: int, k: int, line: int) -> bool:
        before, now = shown.get((board, k)), state.get((board, k))
        return now is not None and (before is None or (before ^ now) >> line & 1 == 1)

    i = 0
    while i < len(events) and events[i][0] == 0:
        state[events[i][1], events[i][2]] = events[i][3]
        i += 1
    lines += ["#0", "$dumpvars"]
    lines += [bit(state.get((b, k)), line, inv) + code for b, k, line, code, inv in wires]
    lines.append("$end")
    shown = dict(state)
    last = 0
    while i < len(events):
        stamp = events[i][0]
        while i < len(events) and events[i][0] == stamp:
            state[events[i][1], events[i][2]] = events[i][3]
            i += 1
        values = [bit(state[b, k], line, inv) + code for b, k, line, code, inv in wires if changed(b, k, line)]
        if values:
            lines += [f"#{stamp}", *values]
            last = stamp
        shown = dict(state)
    lines.append(f"#{max((ended - started) // 1000, last + 1)}")
    return "\n".join(lines) + "\n"


class SimFixture(_sim.Simulator):
    """The ``qm_sim`` fixture: a Simulator whose commands are also noted
    for the test's VCD."""

    recorder: _Recorder | None = None
    _marked: dict[str, Any] = {}  # the qm_sim marker it was started with

    def control(self, command: str, **fields: Any) -> dict[str, Any]:
        answer = super().control(command, **fields)
        recorder = self.recorder
        if recorder is not None:
            now = time.monotonic_ns()
            for state in answer.get("boards", []):
                recorder.add(state["board"], now, state["input"], state["output"], state["enable"])
                recorder.add_wiring(state["board"], now, state["wiring"])
        return answer


_SIM_DIR_PREFIX = "qm-sim-"
_OWNER_FILE = "owner"


def _process_identity(pid: int) -> str | None:
    """"PID START" of a running process (its start time tells a reused
    number apart), None when none runs with that number."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as status:
            fields = status.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return f"{pid} {fields[19]}"


def _remove_dead_sim_dirs(parent: str) -> None:
    # A pytest killed by SIGKILL or SIGTERM cannot remove its simulators'
    # runtime directories: the next run does, for those of this user whose
    # owner no longer runs.
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if not name.startswith(_SIM_DIR_PREFIX):
            continue
        path = os.path.join(parent, name)
        try:
            st = os.lstat(path)
            if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid():
                continue
            owner = Path(path, _OWNER_FILE).read_text(encoding="ascii").split()
        except (OSError, UnicodeDecodeError):
            continue
        if len(owner) == 2 and owner[0].isdigit() and _process_identity(int(owner[0])) != " ".join(owner):
            shutil.rmtree(path, ignore_errors=True)


def _marked_settings(node: pytest.Item | pytest.Collector) -> dict[str, Any]:
    marker = node.get_closest_marker("qm_sim")
    return dict(marker.kwargs) if marker is not None else {}


def _sim_scope(fixture_name: str, config: pytest.Config) -> str:
    return _scope_of(config)


@pytest.fixture(scope=_sim_scope)  # type: ignore[arg-type]
def _qm_sim_server(request: pytest.FixtureRequest) -> Iterator[SimFixture]:
    settings = _marked_settings(request.node)
    bench = _bench_of(request.config)
    if bench is not None and settings:
        raise pytest.UsageError(
            f"qm_sim marker {settings}: with --qm-bench the bench file {bench.path} gives the boards"
        )
    runtime = tempfile.mkdtemp(prefix=_SIM_DIR_PREFIX)  # short: socket paths have a limit
    try:
        # Who made it, so a later run removes it should this one be killed.
        (Path(runtime) / _OWNER_FILE).write_text(_process_identity(os.getpid()) or "")
        sim = SimFixture(
            int(settings.pop("boards", 1)),
            ids=settings.pop("ids", None),
            manual=bool(settings.pop("manual", False)),
            quiet=True,
            runtime_dir=runtime,
            bench=bench.path if bench is not None else None,
        )
        sim._marked = _marked_settings(request.node)
        if settings:
            sim.stop()
            raise pytest.UsageError(f"qm_sim marker: unknown settings {sorted(settings)}")
        try:
            yield sim
        finally:
            sim.stop()
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def _needs_simulator(node: pytest.Item, what: str) -> None:
    # On real boards a simulator of the test's own would take the library
    # away from them, and the test would pass without touching the bench.
    if _real(node.config):
        pytest.skip(
            f"{node.nodeid}: {what} needs a simulator: this run uses real boards ({_real_source(node.config)})"
        )


def _real_source(config: pytest.Config) -> str:
    if config.getoption("--qm-real"):
        bench = _bench_of(config)
        return f"--qm-real, bench {bench.path if bench else ''}"
    return f"--qm-board {config.getoption('--qm-board')}"


@pytest.fixture
def qm_sim(request: pytest.FixtureRequest) -> Iterator[SimFixture]:
    """A qmusb-sim of this test's own (see the module's documentation)."""
    _needs_simulator(request.node, "qm_sim")
    sim: SimFixture = request.getfixturevalue("_qm_sim_server")
    if _marked_settings(request.node) != sim._marked:
        # A shared simulator was started with the marker of its module
        # (or package, session): this test's own would be ignored.
        pytest.fail(
            f"{request.node.nodeid}: its qm_sim marker {_marked_settings(request.node)} differs from "
            f"{sim._marked} of the simulator shared with --qm-sim-scope={_scope_of(request.config)}; "
            "mark the module (pytestmark) instead, or run with the function scope",
            pytrace=False,
        )
    if _scope_of(request.config) != "function":
        for number in sim.numbers:
            sim.reset(number)
    recorder = _Recorder()
    recorder.source = sim
    bench = _bench_of(request.config)
    if bench is not None:
        recorder.wires = {number: (name, bench.wires(name)) for name, number in sim.names.items()}
    sim.recorder = recorder
    request.node.stash[_RECORDER] = recorder
    sim.status()  # the boards' words and wiring at the start, for the VCD
    before = set(_board._open_boards)
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("XDG_RUNTIME_DIR", str(Path(sim.directory).parent))
        yield sim
        sim.recorder = None
        left_open = {b.number for b in set(_board._open_boards) - before}
        if bench is None:
            enables = _held_enabled(sim, left_open)
            _close_left_open(before)
            _check_outputs(request, enables)
        else:
            left = _held_unsafe(sim, bench, left_open)
            _close_left_open(before)
            _check_bench_outputs(request, bench, sim, left)


def _held_enabled(sim: SimFixture, left_open: set[int]) -> dict[int, int]:
    # An output is left enabled when someone still holds the board: the
    # server disables a board whose last connection closes. A board that
    # was unplugged keeps its words without a holder (nothing drives it);
    # the count of a connection just closed drops a moment after the close,
    # which is waited for, but not for a board that a Board the test left
    # open (`left_open`) still holds: that one will not let go.
    return {s.board: s.enable for s in _held(sim, lambda s: s.enable != 0, left_open)}


def _held(sim: SimFixture, wrong: Any, left_open: set[int]) -> list[_sim.BoardState]:
    deadline = time.monotonic() + 2.0
    while True:
        held = [s for s in sim.status() if s.plugged and s.connections and wrong(s)]
        if not held or {s.board for s in held} <= left_open or time.monotonic() > deadline:
            return held
        time.sleep(0.02)


def _held_unsafe(sim: SimFixture, bench: BenchFile, left_open: set[int]) -> list[_sim.BoardState]:
    # A bench board still held off its safe levels: its safe lines may
    # stay driven (a reset held high), nothing else.
    return _held(
        sim, lambda s: s.name is not None and not bench.at_safe_levels(s.name, s.output, s.enable), left_open
    )


def _check_bench_outputs(
    request: pytest.FixtureRequest, bench: BenchFile, sim: SimFixture, left: list[_sim.BoardState]
) -> None:
    if not left:
        return
    text = "; ".join(
        f"{s.name} (board {s.board}) {bench.outputs_text(str(s.name), s.output)} "
        f"(output 0x{s.output:04X}, enable 0x{s.enable:04X}), its safe levels "
        f"{bench.outputs_text(str(s.name), bench.safe(str(s.name))[0])} "
        f"(enable 0x{bench.safe(str(s.name))[1]:04X})"
        for s in left
    )
    pytest.fail(f"{request.node.nodeid} left bench boards driven off their safe levels: {text}", pytrace=False)


def _close_left_open(before: set[Board]) -> None:
    # Boards the test opened and left open would hold their outputs (and
    # their number) into the next test.
    for board in set(_board._open_boards) - before:
        board.close()


def _check_outputs(request: pytest.FixtureRequest, enables: dict[int, int]) -> None:
    left = {board: word for board, word in enables.items() if word}
    if left:
        words = ", ".join(f"board {b} output-enable 0x{w:04X}" for b, w in sorted(left.items()))
        pytest.fail(f"{request.node.nodeid} left outputs enabled: {words}", pytrace=False)


def _poll(board: Board, recorder: _Recorder, stop: threading.Event) -> None:
    while not stop.is_set():
        try:
            state = board.read()
        except Error:
            return
        recorder.add(board.number, state.time_ns, state.input, state.output, state.enable)


@pytest.fixture
def qm_board(request: pytest.FixtureRequest) -> Generator[Board, None, None]:
    """An open, driven board: virtual by default, real with --qm-board."""
    marked = request.node.get_closest_marker("qm_board") is not None
    if request.config.getoption("--qm-real"):
        pytest.fail(f"{request.node.nodeid}: qm_board takes a board by number (--qm-board); with --qm-real "
                    "the bench file names the boards: use qm_bench", pytrace=False)
    if not _real(request.config):
        request.getfixturevalue("qm_sim")
        with open_board(0) as board:
            yield board
        return
    request.getfixturevalue("_qm_real_env")
    try:
        board = _open_real(request.config, observe=False)
    except Error as error:
        message = f"no board answers to --qm-board {request.config.getoption('--qm-board')}: {error}"
        if marked:
            pytest.skip(message)
        raise
    before = set(_board._open_boards) | {board}
    # The VCD of a real board comes from a second, observing handle.
    recorder = _Recorder()
    request.node.stash[_RECORDER] = recorder
    stop = threading.Event()
    watcher = open_board(board.number, observe=True)
    poller = threading.Thread(target=_poll, args=(watcher, recorder, stop), name="qm-board-vcd", daemon=True)
    poller.start()
    try:
        yield board
    finally:
        stop.set()
        poller.join()
        board.close()
        try:
            # Once let go, another run or pytest-xdist worker may hold the
            # board with its own words: those are not this test's. Read
            # first, then ask: a claim in between is another's too.
            enable = watcher.read().enable
            enables = {watcher.number: 0 if held_by_another(watcher) else enable}
        finally:
            watcher.close()
            _close_left_open(before)
        if enables[board.number]:
            with open_board(board.number, wait=_claim_wait(request.config)):
                pass  # drive and close: outputs disabled and 0
        _check_outputs(request, enables)


@pytest.fixture(scope="session")
def _qm_claims(request: pytest.FixtureRequest) -> Iterator[Claims]:
    bench = _bench_of(request.config)
    assert bench is not None
    # pytest-xdist workers take turns, test by test; a run of its own holds
    # its boards from first use to its end.
    per_test = bool(os.environ.get("PYTEST_XDIST_WORKER"))
    claims = Claims(bench, _claim_wait(request.config), per_test)
    try:
        yield claims
    finally:
        claims.close()


@pytest.fixture
def _qm_bench_env(request: pytest.FixtureRequest) -> Iterator[None]:
    """QMUSB_BENCH names the run's bench file while qm_bench is used, so
    that qmusb run by a test knows the file's names."""
    found = _bench_of(request.config)
    with pytest.MonkeyPatch.context() as patch:
        if found is not None:
            patch.setenv("QMUSB_BENCH", found.path)
        yield


@pytest.fixture
def qm_bench(request: pytest.FixtureRequest) -> Iterator[Bench]:
    """The boards and lines of the --qm-bench file, by name. While it is
    used, QMUSB_BENCH names the file, so qmusb run by the test knows them."""
    config = request.config
    found = _bench_of(config)
    nodeid = request.node.nodeid
    if found is None:
        pytest.fail(f"{nodeid}: qm_bench needs a bench file: --qm-bench FILE (or the ini option qm_bench)",
                    pytrace=False)
    file: BenchFile = found
    if config.getoption("--qm-board") is not None:
        pytest.fail(f"{nodeid}: qm_bench takes the bench's own boards: --qm-real instead of --qm-board",
                    pytrace=False)
    request.getfixturevalue("_qm_bench_env")
    if not _real(config):
        sim: SimFixture = request.getfixturevalue("qm_sim")

        def lend(name: str) -> Board:
            return open_bench_board(file, name, sim.names[name])

        bench = Bench(file.path, lend=lend, give_back=lambda name, board: board.close())
        try:
            yield bench
        finally:
            bench.close()
        return
    claims: Claims = request.getfixturevalue("_qm_claims")
    request.getfixturevalue("_qm_real_env")
    recorder = _Recorder()
    request.node.stash[_RECORDER] = recorder
    watchers: list[tuple[Board, threading.Thread]] = []
    stop = threading.Event()

    def take(name: str) -> Board:
        try:
            board = claims.take(name)
        except Error as error:
            pytest.fail(f"{nodeid}: {error}", pytrace=False)
        # The VCD of a real board comes from a second, observing handle.
        watcher = open_board(board.number, observe=True)
        recorder.wires[board.number] = (name, file.wires(name))
        poller = threading.Thread(target=_poll, args=(watcher, recorder, stop), name="qm-bench-vcd", daemon=True)
        poller.start()
        watchers.append((watcher, poller))
        return board

    before = set(_board._open_boards) | set(claims.held().values())
    bench = Bench(file.path, lend=take, give_back=claims.give_back)
    try:
        yield bench
    finally:
        stop.set()
        for watcher, poller in watchers:
            poller.join()
            watcher.close()
        bench.close()
        _close_left_open(before | set(claims.held().values()))


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    """Attaches the VCD of a failing test's boards to its report."""
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    recorder = item.stash.get(_RECORDER, None)
    if report.when != "call" or not report.failed or recorder is None:
        return
    try:
        text = recorder.vcd()
    except (Error, _sim.SimulatorError) as error:
        report.sections.append(("quillmarusb VCD", f"no VCD: {error}"))
        return
    directory = item.config.getoption("--qm-vcd-dir")
    if directory is None:
        directory = str(item.config._tmp_path_factory.getbasetemp() / "qm-vcd")  # type: ignore[attr-defined]
    path = Path(directory) / (re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid) + ".vcd")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    # The item's, so that every later report (the teardown's, which
    # --junitxml writes) carries it too.
    item.user_properties.append(("qm_vcd", str(path)))
    report.user_properties.append(("qm_vcd", str(path)))
    shown = f"{path}\n{text}" if item.config.getoption("--qm-vcd-text") else str(path)
    report.sections.append(("quillmarusb VCD", shown))
