"""A remote board behind a link that goes silent: its claim's lease, not the
remote sshd's settings, lets it go. sshd and ssh run in two network
namespaces of the test's own, joined by a veth pair the test sets down."""

import os
import signal
import subprocess
import time

import pytest
from conftest import LIMIT, program, wait_until
from ssh_bench import BenchHost, Link, Remote

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="network namespaces need root")


@pytest.fixture
def link():
    joined = Link()
    yield joined
    joined.remove()


@pytest.fixture
def far_bench(scratch, link):
    if not os.path.isdir("/run/sshd"):
        pytest.fail("sshd as root needs /run/sshd (test.sh makes it, as the openssh-server service does)")
    host = BenchHost(scratch, link)
    yield host
    host.stop()


@pytest.mark.parametrize("lease", [2.0, 5.0])
def test_a_silent_link_lets_the_remote_board_go_within_its_lease(far_bench, link, local, lease):
    sim = far_bench.sim(boards=1)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(local))
    remote = Remote(env, "-F", str(far_bench.ssh_config), "bench", prefix=Link.prefix(link.here))
    try:
        assert remote.mapping() == {0: 0}
        holder = subprocess.Popen(
            [program("qmusb"), "write", "0", "00FF", "--hold", "forever", "--lease", f"{int(lease * 1000)}ms",
             "--safe", "0001/0001"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: sim.status(0).output == 0x00FF, "the remote board driven")
        claim = sim.status(0).claim
        assert claim is not None and claim.holder.startswith("a forward through OpenSSH (sshd pid "), claim
        cut = time.monotonic()
        link.cut()
        wait_until(lambda: sim.status(0).output == 0x0001, "the remote board let go", limit=lease + 20)
        took = time.monotonic() - cut
        # Its last request came at most a hold check (100 ms) before the cut.
        assert took >= lease - 0.2
        # The remote sshd (defaults: no ClientAlive, TCP keepalive after 2 h)
        # still holds the forward's connection; the lease let it go.
        assert sim.status(0).claim is None
        print(f"\nlease {lease:g} s: the remote board went to its safe word {took:.2f} s after the cut")
        # Here, the holder has no answer and ends with the board's failure.
        assert holder.wait(LIMIT) == 1
        holder.stderr.close()
    finally:
        remote.stop(signal.SIGTERM) if remote.process.poll() is None else None
