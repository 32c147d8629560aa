"""A host on loopback for the remote tests and the bench: Debian's sshd on a
free port with keys made for it, whose sessions see a runtime directory of
their own where qmusb-sim serves the remote boards; and qmusb-remote, which
forwards them into this side's runtime directory."""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
from pathlib import Path

from lines import LIMIT, Lines
from simulators import start_sim, wait_until

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QM_BUILD_DIR", ROOT / "build")) / "bin"
SSHD = "/usr/sbin/sshd"
HOST = "bench"
_MAPPING = re.compile(r"^board (\d+) = \S+ board (\d+)")


def program(name):
    return os.environ.get(name.upper().replace("-", "_")) or str(BIN / name)


def private_dir(parent, name):
    path = Path(parent) / name
    path.mkdir(mode=0o700)
    path.chmod(0o700)
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Link:
    """Two network namespaces of the test's own joined by a veth pair: this
    side (10.77.0.1) and the bench host (10.77.0.2). Cutting it (the link
    set down) makes it silent, as a pulled cable or a dead router does: no
    reset reaches either end. Needs root."""

    HERE = "10.77.0.1"
    THERE = "10.77.0.2"

    def __init__(self):
        tag = f"qm{os.getpid()}x{id(self) % 10000}"
        self.here = tag + "a"
        self.there = tag + "b"
        for name in (self.here, self.there):
            subprocess.run(["ip", "netns", "add", name], check=True)
        for name in (self.here, self.there):
            self.run(name, "ip", "link", "set", "lo", "up")
        self.run(self.here, "ip", "link", "add", "qm0", "type", "veth", "peer", "name", "qm1", "netns",
                 self.there)
        for name, device, address in ((self.here, "qm0", self.HERE), (self.there, "qm1", self.THERE)):
            self.run(name, "ip", "addr", "add", address + "/24", "dev", device)
            self.run(name, "ip", "link", "set", device, "up")

    @staticmethod
    def prefix(name):
        return ["ip", "netns", "exec", name]

    def run(self, name, *command):
        subprocess.run([*self.prefix(name), *command], check=True, stdin=subprocess.DEVNULL)

    def cut(self):
        self.run(self.here, "ip", "link", "set", "qm0", "down")

    def mend(self):
        self.run(self.here, "ip", "link", "set", "qm0", "up")

    def remove(self):
        for name in (self.here, self.there):
            subprocess.run(["ip", "netns", "del", name], check=False)


class BenchHost:
    """sshd -D -f CONFIG on 127.0.0.1, public-key login of this user only;
    with a Link, on its far end in the bench host's namespace."""

    def __init__(self, scratch, link=None):
        self.link = link
        self.address = link.THERE if link else "127.0.0.1"
        self.scratch = scratch
        self.runtime = private_dir(scratch, "remote-run")
        self.devices = self.runtime / "ezusb"
        keys = scratch / "keys"
        keys.mkdir()
        for name in ("host_key", "user_key"):
            subprocess.run(
                ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(keys / name)], check=True, stdin=subprocess.DEVNULL
            )
        shutil.copy(keys / "user_key.pub", keys / "authorized_keys")
        self.ssh_config = scratch / "ssh_config"
        self.sims = []
        # Another program may take the free port before sshd binds it.
        for attempt in range(3):
            self.port = free_port()
            self._configure(keys)
            self.sshd = subprocess.Popen(
                [*(Link.prefix(link.there) if link else []), SSHD, "-D", "-e", "-f", str(scratch / "sshd_config")],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                text=True,
            )
            self.log = Lines(self.sshd.stdout)
            try:
                wait_until(self._listening, f"sshd listening on {self.address}:{self.port}", LIMIT)
                break
            except AssertionError:
                if attempt == 2 or self.sshd.poll() is None:
                    raise

    def _configure(self, keys):
        scratch = self.scratch
        config = scratch / "sshd_config"
        # SetEnv gives every session of this sshd the remote runtime
        # directory, as a login on another host would have its own.
        config.write_text(
            f"ListenAddress {self.address}:{self.port}\n"
            f"HostKey {keys / 'host_key'}\n"
            f"AuthorizedKeysFile {keys / 'authorized_keys'}\n"
            "PidFile none\n"
            # The keys live under /tmp, which is world-writable.
            "StrictModes no\n"
            "UsePAM no\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "AuthenticationMethods publickey\n"
            "PermitRootLogin prohibit-password\n"
            f"SetEnv XDG_RUNTIME_DIR={self.runtime}\n"
            "LogLevel ERROR\n"
        )
        (scratch / "known_hosts").write_text(f"[{self.address}]:{self.port} {(keys / 'host_key.pub').read_text()}")
        self.ssh_config.write_text(
            f"Host {HOST}\n"
            f"  HostName {self.address}\n"
            f"  Port {self.port}\n"
            f"  User {pwd.getpwuid(os.geteuid()).pw_name}\n"
            f"  IdentityFile {keys / 'user_key'}\n"
            "  IdentitiesOnly yes\n"
            f"  UserKnownHostsFile {scratch / 'known_hosts'}\n"
            "  GlobalKnownHostsFile /dev/null\n"
            "  StrictHostKeyChecking yes\n"
            "  BatchMode yes\n"
            "  ConnectTimeout 10\n"
        )

    def _listening(self):
        if self.sshd.poll() is not None:
            raise AssertionError("sshd ended: " + "\n".join(self.log.lines))
        if self.link:
            # Asked from this side's namespace, as ssh will connect.
            probe = f"import socket; socket.create_connection(('{self.address}', {self.port}), 0.5).close()"
            return subprocess.run([*Link.prefix(self.link.here), sys.executable, "-c", probe],
                                  stdin=subprocess.DEVNULL, capture_output=True).returncode == 0
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.5).close()
            return True
        except OSError:
            return False

    def sim(self, boards=1, ids=None, manual=False, args=()):
        """qmusb-sim serving the remote host's boards."""
        sim = start_sim(self.runtime, boards, ids, manual, args)
        self.sims.append(sim)
        return sim

    def stop(self):
        for sim in self.sims:
            sim.stop()
        self.sshd.terminate()
        self.sshd.wait(LIMIT)


class Remote:
    """One qmusb-remote process and what it printed."""

    def __init__(self, env, *args, prefix=()):
        self.process = subprocess.Popen(
            [*prefix, program("qmusb-remote"), *args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
            text=True,
        )
        self.log = Lines(self.process.stdout)

    def mapping(self):
        """{local number: remote number}, once every board is forwarded."""
        self.log.wait_for(r"forwarding into")
        return {int(m.group(1)): int(m.group(2)) for l in self.log.lines if (m := _MAPPING.match(l))}

    def master(self):
        """The pid of the ssh control master, qmusb-remote's one lasting child."""
        children = Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children")
        return int(wait_until(lambda: children.read_text().split(), "the ssh master")[0])

    def stop(self, number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(number)
        status = self.process.wait(LIMIT)
        self.log.join()
        return status
