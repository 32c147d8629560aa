"""Checked by mypy --strict only (python.types): what a user's typed test
writes against the plugin's fixtures must type-check without Any."""

from quillmarusb import Error
from quillmarusb._sim import SimulatorError
from quillmarusb.pytest_plugin import SimFixture


def output_of(qm_sim: SimFixture) -> int:
    return qm_sim.status(0).output


def plugged(qm_sim: SimFixture) -> list[bool]:
    return [state.plugged for state in qm_sim.status()]


def is_package_error(error: SimulatorError) -> Error:
    return error
