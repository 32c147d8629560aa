"""A product's tests on the example bench (examples/bench.toml), written
once: on the simulator that plays the file,

    pytest --qm-bench examples/bench.toml examples/python/bench

and on the bench's real boards, each claimed for the run,

    pytest --qm-bench examples/bench.toml --qm-real examples/python/bench
"""

import time

import quillmarusb
from quillmarusb.pytest_plugin import SimFixture


def test_the_relay_follows_power(qm_bench: quillmarusb.Bench) -> None:
    dut = qm_bench.dut
    dut.POWER = True
    assert dut.RELAY.wait(True, timeout=1.0).POWER
    dut.POWER = False
    dut.RELAY.wait(False, timeout=1.0)


def test_ready_comes_a_while_after_power(qm_bench: quillmarusb.Bench) -> None:
    dut = qm_bench.dut
    assert not dut.read().POWER, "unpowered at the start: the file's safe levels"
    # A product powered by the test before takes its time to go down too.
    dut.READY.wait(False, timeout=1.0)
    dut.POWER = True
    powered = time.monotonic()
    dut.READY.wait(True, timeout=2.0)
    assert time.monotonic() - powered >= 0.05, "the product takes its time to boot"


def test_reset_is_active_low(qm_bench: quillmarusb.Bench) -> None:
    dut = qm_bench.dut
    assert not dut.read().RESET, "out of reset at the start"
    dut.RESET = True
    state = dut.read()
    assert state.RESET and state.output & 0x0002 == 0, "held in reset: the line is low"
    dut.set(RESET=False, POWER=True)
    assert dut.read().output & 0x0003 == 0x0003


def test_no_fault_while_powered(qm_bench: quillmarusb.Bench) -> None:
    qm_bench.dut.POWER = True
    assert not qm_bench.dut.READY.wait(True, timeout=2.0).FAULT


def test_a_fault_is_seen(qm_bench: quillmarusb.Bench, qm_sim: SimFixture) -> None:
    # Only a simulator can make the product fail: skipped with --qm-real.
    qm_sim.set_input("dut", "FAULT", True)
    assert qm_bench.dut.FAULT.wait(True, timeout=1.0).FAULT
