#!/usr/bin/python3
"""`qmusb read 0` as a whole process against `qmusb --version`: what a read
costs a shell script beyond starting the program. Runs the two in pairs,
one after the other, against a virtual board of its own (qmusb-sim in a
private runtime directory), and compares their medians. The same can be
seen by hand with /usr/bin/time or hyperfine:

    qmusb-sim --boards 1 --quiet &
    /usr/bin/time -f %e qmusb --version; /usr/bin/time -f %e qmusb read 0

Usage: cli_read.py [--bin DIR] [--runs N] [--json FIGURES_JSON]
  --bin DIR   where qmusb and qmusb-sim are (default: build/bin, else PATH)
  --runs N    pairs to run (default 200)
  --json F    add the figures to the JSON object in F
Exits 1 when the read takes more than 1.5 times the version.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TARGET = 1.5


def program(directory, name):
    if directory is not None:
        path = Path(directory) / name
        if not os.access(path, os.X_OK):
            sys.exit(f"cli_read.py: {path} is not an executable")
        return str(path)
    built = ROOT / "build" / "bin" / name
    if os.access(built, os.X_OK):
        return str(built)
    found = shutil.which(name)
    if found is None:
        sys.exit(f"cli_read.py: {name} is neither in build/bin nor on PATH (give --bin)")
    return found


def timed_ms(command, env):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start) * 1e3
    if result.returncode != 0:
        sys.exit(f"cli_read.py: {' '.join(command)} failed: {result.stderr.decode().strip()}")
    return elapsed


def measure(qmusb, sim, runs):
    runtime = Path(tempfile.mkdtemp(prefix="qm-cli-read."))
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    server = subprocess.Popen([sim, "--boards", "1", "--quiet"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket_path = runtime / "ezusb" / "EzUsb-0"
        deadline = time.monotonic() + 10
        while not socket_path.exists():
            if server.poll() is not None or time.monotonic() > deadline:
                sys.exit("cli_read.py: qmusb-sim did not serve its board")
            time.sleep(0.01)
        version, read = [], []
        for _ in range(10):
            timed_ms([qmusb, "--version"], env)
            timed_ms([qmusb, "read", "0"], env)
        for _ in range(runs):
            version.append(timed_ms([qmusb, "--version"], env))
            read.append(timed_ms([qmusb, "read", "0"], env))
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(runtime, ignore_errors=True)
    ratios = sorted(r / v for r, v in zip(read, version))
    return {
        "cli_version_process_ms": statistics.median(version),
        "cli_read_process_ms": statistics.median(read),
        "cli_read_process_ratio": statistics.median(ratios),
    }


def main():
    parser = argparse.ArgumentParser(add_help=True, usage=__doc__)
    parser.add_argument("--bin")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--json")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error(f"--runs {options.runs}: at least 1")
    figures = measure(program(options.bin, "qmusb"), program(options.bin, "qmusb-sim"), options.runs)
    notes = {
        "cli_version_process_ms": "qmusb --version as a whole process, median",
        "cli_read_process_ms": "qmusb read 0 as a whole process, median",
        "cli_read_process_ratio": "the read against the version, median of the pairs",
    }
    ok = figures["cli_read_process_ratio"] <= TARGET
    for name, value in figures.items():
        target = f"<= {TARGET:g}" if name == "cli_read_process_ratio" else "-"
        result = ("ok" if ok else "MISSED") if name == "cli_read_process_ratio" else ""
        print(f"{name:<38} {value:10.3f} {target:>9}  {result:<7} {notes[name]}")
    if options.json:
        try:
            merged = json.loads(Path(options.json).read_text())
        except (OSError, ValueError):
            merged = {}
        merged.update(figures)
        Path(options.json).write_text(json.dumps(merged, indent=2, sort_keys=True) + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
