"""Stop signals while qmusb lets a board go."""

import signal
import time


def test_a_second_stop_signal_does_not_cut_the_let_go_short(make_sim, start):
    # The server keeps outputs when the client goes, so only qmusb's own
    # let-go disables them; a stalled board makes the let-go slow.
    sim = make_sim(1, args=["--keep-outputs"])
    writer = start("write", 0, "00A5", "--hold", "forever")
    writer.err.wait_for("holding board 0")
    sim.stall(0, 300)
    time.sleep(0.4)
    writer.process.send_signal(signal.SIGHUP)
    time.sleep(0.05)
    writer.process.send_signal(signal.SIGHUP)
    time.sleep(0.05)
    writer.process.send_signal(signal.SIGINT)
    assert writer.wait() == 0, "\n".join(writer.err.lines)
    state = sim.status(0)
    assert (state.output, state.enable) == (0, 0)
    assert any("let go" in line for line in writer.err.lines)
    assert any("still letting go" in line for line in writer.err.lines)
