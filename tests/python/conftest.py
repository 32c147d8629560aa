"""Fixtures: qmusb-sim in a private runtime directory, and a board on it."""

import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
# `python3 -m pytest tests/python` from the checkout, without PYTHONPATH: the
# package from python/, its library and qmusb-sim from build/.
# Child interpreters of the tests import it from there too; pytest-xdist's
# workers inherit that PYTHONPATH only after their start, so it is put on
# their path here as well.
if not os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = str(ROOT / "python")
if os.environ["PYTHONPATH"] == str(ROOT / "python") and str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

import quillmarusb  # noqa: E402
from quillmarusb import _board  # noqa: E402
from qmusb_sim import Sim  # noqa: E402


def sim_executable() -> str:
    return os.environ.get("QMUSB_SIM") or str(ROOT / "build" / "bin" / "qmusb-sim")


@pytest.fixture
def runtime(monkeypatch):
    """A runtime directory of this test's own, for the simulator and the library."""
    path = Path(tempfile.mkdtemp(prefix="qmusb-py."))
    path.chmod(0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(path))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def make_sim(runtime):
    """Starts qmusb-sim with the given boards; everything ends with the test."""
    started = []

    def start(boards=1, manual=False, ids="", extra=()):
        args = ["--boards", str(boards)] + (["--manual"] if manual else []) + (["--ids", ids] if ids else [])
        args += list(extra)
        sim = Sim(sim_executable(), dict(os.environ, XDG_RUNTIME_DIR=str(runtime)), *args)
        started.append(sim)
        return sim

    yield start
    # A failed test may leave a board open; the next one must find it free.
    for board in list(_board._open_boards):
        board.close()
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(make_sim):
    """Two boards with IDs 0x5A and 200, inputs set by the test."""
    return make_sim(boards=2, manual=True, ids="0x5A,200")


@pytest.fixture
def board(sim):
    with quillmarusb.open(0) as held:
        yield held
