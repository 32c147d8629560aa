"""qmusb-sim as the project's tests and the tunnel bench start it: the
package's own harness (quillmarusb._sim, the qm_sim plugin's) in a runtime
directory of the caller's. Tests judge what a board did by its request
record (Simulator.writes(), reads(), requests(): quillmarusb._sim.Request).
The pytest fixtures over it are sim_fixtures.py's."""

import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The package from the checkout when the environment names none (ctest
# names it; `python3 -m pytest tests/...` from the checkout does not).
if not os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = str(ROOT / "python")
if os.environ["PYTHONPATH"] == str(ROOT / "python") and str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

from quillmarusb._sim import SimulatorError, Simulator, wait_until  # noqa: E402,F401


def sim_executable() -> str:
    built = Path(os.environ.get("QM_BUILD_DIR", ROOT / "build")) / "bin" / "qmusb-sim"
    return os.environ.get("QMUSB_SIM") or str(built)


def start_sim(runtime, boards=1, ids=None, manual=False, args=()):
    """A Simulator serving `boards` in `runtime`; the caller stops it."""
    if isinstance(ids, str):
        ids = [int(i, 0) for i in ids.split(",")]
    return Simulator(boards, ids=ids, manual=manual, quiet=True, runtime_dir=runtime,
                     executable=sim_executable(), args=list(args))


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
