"""Fixtures: qmusb-sim in a private runtime directory, and a board on it."""

import os
import sys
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
from sim_fixtures import make_sim, runtime  # noqa: E402,F401 (the fixtures)
from simulators import sim_executable  # noqa: E402,F401


@pytest.fixture
def sim(make_sim):
    """Two boards with IDs 0x5A and 200, inputs set by the test."""
    return make_sim(boards=2, manual=True, ids=[0x5A, 200])


@pytest.fixture
def board(sim):
    with quillmarusb.open(0) as held:
        yield held
