#!/usr/bin/python3
"""A board read through qmusb-remote's ssh tunnel on loopback, beside the same
read on the board's own socket: one bulk read of the status packet as a
client sends it, timed request to answer. Started by bench.sh after the
benchmark program; adds its figures to the JSON file given.

Usage: QM_BUILD_DIR=BUILD remote_read.py FIGURES_JSON (programs from BUILD/bin)
"""

import json
import os
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))

from ssh_bench import BenchHost, Remote, private_dir  # noqa: E402

MAGIC = 0x31555A45
BULK_READ = 0x22204E
STATUS_PIPE = 1
STATUS_BYTES = 64
# Request: magic, code, in_len, out_len, then the pipe; answer: magic,
# result, error, bytes, then the data.
REQUEST = struct.pack("<IIIII", MAGIC, BULK_READ, 4, STATUS_BYTES, STATUS_PIPE)
ANSWER_HEAD = 16
READS = 2000
FRESH = 50


def receive(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the board closed the connection")
        data += chunk
    return data


def read_once(sock):
    start = time.perf_counter()
    sock.sendall(REQUEST)
    magic, result, _, count = struct.unpack("<IIII", receive(sock, ANSWER_HEAD))
    receive(sock, count)
    elapsed = time.perf_counter() - start
    if magic != MAGIC or result != 1 or count != STATUS_BYTES:
        raise ConnectionError(f"bad answer: magic {magic:#x} result {result} bytes {count}")
    return elapsed * 1e6


def reads(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(str(path))
        for _ in range(100):
            read_once(sock)
        samples = sorted(read_once(sock) for _ in range(READS))
    return statistics.median(samples), samples[int(len(samples) * 0.99)]


def first_reads(path):
    """The first request of a new connection: through ssh it also waits for
    the channel to open on the remote side."""
    samples = []
    for _ in range(FRESH):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            start = time.perf_counter()
            sock.connect(str(path))
            read_once(sock)
            samples.append((time.perf_counter() - start) * 1e6)
    return statistics.median(samples)


def main(output):
    scratch = Path(tempfile.mkdtemp(prefix="qmr-bench."))
    # qmusb-remote's own temporary directory goes in there too.
    os.environ["TMPDIR"] = str(private_dir(scratch, "tmp"))
    host = remote = None
    try:
        host = BenchHost(scratch)
        host.sim(boards=1)
        local = private_dir(scratch, "local-run")
        remote = Remote(dict(os.environ, XDG_RUNTIME_DIR=str(local)), "-F", str(host.ssh_config), "bench")
        remote.mapping()
        figures = {}
        figures["tunnel_local_round_trip_us"], figures["tunnel_local_round_trip_p99_us"] = reads(
            host.devices / "EzUsb-0"
        )
        figures["tunnel_round_trip_us"], figures["tunnel_round_trip_p99_us"] = reads(local / "ezusb" / "EzUsb-0")
        figures["tunnel_first_request_us"] = first_reads(local / "ezusb" / "EzUsb-0")
    finally:
        if remote is not None:
            remote.stop()
        if host is not None:
            host.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    notes = {
        "tunnel_local_round_trip_us": "bulk read on the board's own socket (this client), median",
        "tunnel_local_round_trip_p99_us": "  the same, 99th percentile",
        "tunnel_round_trip_us": "the same read through qmusb-remote's ssh tunnel, median",
        "tunnel_round_trip_p99_us": "  the same, 99th percentile",
        "tunnel_first_request_us": "connect and first read through the tunnel, median",
    }
    for name, value in figures.items():
        print(f"{name:<38} {value:10.1f}  {notes[name]}")
    try:
        merged = json.loads(Path(output).read_text())
    except (OSError, ValueError):
        merged = {}
    merged.update(figures)
    Path(output).write_text(json.dumps(merged, indent=2, sort_keys=True) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
