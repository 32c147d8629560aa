"""The one simulator fixture of the Python-side tests: `make_sim` starts
qmusb-sim (the package's quillmarusb._sim.Simulator, simulators.py) in the
test's own runtime directory, `runtime`. The conftest of each test folder
imports both from here."""

import shutil
import sys
import tempfile
from pathlib import Path

import pytest

from simulators import start_sim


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
