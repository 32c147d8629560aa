"""qmusb-sim as the project's tests use it: the package's own harness
(quillmarusb._sim, the qm_sim plugin's), started in a runtime directory of
the test's own. Tests judge what a board did by its request record
(Simulator.writes(), reads(), requests(): quillmarusb._sim.Request).

The conftest of each test folder imports the fixtures `runtime` and
`make_sim` from here, so every Python-side test has the one simulator
fixture."""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The package from the checkout when the environment names none (ctest
# names it; `python3 -m pytest tests/...` from the checkout does not).
if not os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = str(ROOT / "python")
if os.environ["PYTHONPATH"] == str(ROOT / "python") and str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

from quillmarusb._sim import SimulatorError, Simulator, wait_until  # noqa: E402,F401


def sim_executable() -> str:
    return os.environ.get("QMUSB_SIM") or str(ROOT / "build" / "bin" / "qmusb-sim")


def start_sim(runtime, boards=1, ids=None, manual=False, args=()):
    """A Simulator serving `boards` in `runtime`; the caller stops it."""
    if isinstance(ids, str):
        ids = [int(i, 0) for i in ids.split(",")]
    return Simulator(boards, ids=ids, manual=manual, quiet=True, runtime_dir=runtime,
                     executable=sim_executable(), args=list(args))


@pytest.fixture
def runtime(monkeypatch):
    """A runtime directory of this test's own, for the simulator and the
    programs and library it starts (XDG_RUNTIME_DIR points at it)."""
    # Short: socket paths are limited to 107 bytes.
    path = Path(tempfile.mkdtemp(prefix="qmusb-t."))
    path.chmod(0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(path))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def make_sim(runtime):
    """Starts qmusb-sim in the test's runtime directory: make_sim(boards=1,
    ids=None, manual=False, args=()); each one stops with the test."""
    started = []

    def start(boards=1, ids=None, manual=False, args=()):
        sim = start_sim(runtime, boards, ids, manual, args)
        started.append(sim)
        return sim

    yield start
    # A failed test may leave a board open; the next one must find it free.
    boards = sys.modules.get("quillmarusb._board")
    for board in list(boards._open_boards) if boards else []:
        board.close()
    for sim in started:
        sim.stop()


def words(requests):
    """(output, enable) of each command packet of `requests`."""
    return [(r.output, r.enable) for r in requests]


def quiet_for(sim, board, seconds, within=3.0):
    """True when, within `within` s, `board` goes `seconds` without a status
    request; a board that is still polled never goes quiet."""
    end = time.monotonic() + within
    while True:
        since = sim.mark()
        time.sleep(seconds)
        if not sim.reads(board, since):
            return True
        if time.monotonic() > end:
            return False
