"""quillmarusb.labgrid under labgrid's own pytest plugin: an environment
file with the board resource and the line drivers, loaded through its
imports, against qmusb-sim on this host and on a host reached over ssh."""

import os
import subprocess
import sys

import pytest
from conftest import LIMIT, ROOT, local_sockets, program, start_sim, wait_until, words

from quillmarusb import _sim

SUITE = ROOT / "tests" / "remote" / "labgrid_suite"
DRIVERS = """\
    drivers:
      - QuillmarUsbDigitalOutputDriver:
          name: relay
          line: 2
      - QuillmarUsbDigitalOutputDriver:
          name: inverted
          line: 3
          invert: true
      - QuillmarUsbDigitalInputDriver:
          name: sense
          line: 2
      - QuillmarUsbDigitalInputDriver:
          name: sense-low
          line: 3
          invert: true
imports:
  - quillmarusb.labgrid
"""


def run_suite(scratch, local, resource):
    env_file = scratch / "bench.yaml"
    env_file.write_text("targets:\n  main:\n    resources:\n      QuillmarUsbBoard:\n" + resource + DRIVERS)
    env = dict(
        os.environ,
        XDG_RUNTIME_DIR=str(local),
        QMUSB_REMOTE=program("qmusb-remote"),
        PYTHONPATH=os.pathsep.join([str(ROOT / "python"), os.environ.get("PYTHONPATH", "")]),
    )
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(SUITE),
         "--confcutdir", str(SUITE), "--lg-env", str(env_file), str(SUITE / "board_lines.py")],
        capture_output=True, text=True, env=env, cwd=scratch, timeout=LIMIT * 6,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "2 passed" in done.stdout


def assert_driven_as_the_suite_drives(sim, board, mark):
    # After the open (outputs enabled at 0): the suite's four sets, each a
    # packet, then the close (the library disables and clears).
    sets = [(0x0004, 0xFFFF), (0x000C, 0xFFFF), (0x0008, 0xFFFF), (0x0000, 0xFFFF)]
    written = words(sim.wait_writes(board, 6, mark))
    first = written.index(sets[0]) if sets[0] in written else None
    assert first is not None and written[first - 1] == (0, 0xFFFF), written
    assert written[first : first + 4] == sets, written
    wait_until(lambda: words(sim.writes(board, mark))[-1] == (0, 0), "the close")


def test_a_board_of_this_host_by_id(scratch, local):
    sim = start_sim(local, boards=2, ids="7,200")
    try:
        mark = sim.mark()
        run_suite(scratch, local, "        id: 200\n")
        # Finding by ID only looks at board 0; board 1 alone is driven.
        assert words(sim.writes(0, mark)) == []
        assert_driven_as_the_suite_drives(sim, 1, mark)
    finally:
        sim.stop()


def test_a_board_of_another_host_through_ssh(scratch, local, bench):
    sim = bench.sim(boards=2)
    mark = sim.mark()
    options = f'["-F", "{bench.ssh_config}"]'
    run_suite(scratch, local, f"        number: 1\n        host: bench\n        ssh_options: {options}\n")
    assert_driven_as_the_suite_drives(sim, 1, mark)
    assert words(sim.writes(0, mark)) == []
    # The forward ended with the drivers.
    assert local_sockets(local) == []


@pytest.mark.parametrize(
    "resource, message",
    [
        ("        line: 1\n", "unsupported attribute 'line'"),
        ("        number: -1\n", "number must be 0 or more"),
        ("        id: 256\n", "id must be 0 to 255"),
        ("        number: 0\n        id: 3\n", "a number or an id"),
    ],
)
def test_a_wrong_resource_is_refused(scratch, local, resource, message):
    env_file = scratch / "bad.yaml"
    env_file.write_text("targets:\n  main:\n    resources:\n      QuillmarUsbBoard:\n" + resource + DRIVERS)
    script = (
        "import labgrid, sys\n"
        "env = labgrid.Environment(sys.argv[1])\n"
        "env.get_target('main')\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(env_file)], capture_output=True, text=True, timeout=LIMIT,
        env=dict(os.environ, PYTHONPATH=str(ROOT / "python")),
    )
    assert done.returncode != 0
    assert message in done.stderr, done.stderr


INPUT_ONLY = """\
from labgrid.protocol import DigitalOutputProtocol


def test_inputs_only(target):
    sense = target.get_driver("QuillmarUsbDigitalInputDriver")
    sense.wait_for(True, timeout=5)
"""


def test_input_drivers_alone_never_write_to_the_board(scratch, local):
    sim = start_sim(local, manual=True)
    try:
        sim.set_inputs(0, 0x0020)
        env_file = scratch / "inputs.yaml"
        env_file.write_text(
            "targets:\n  main:\n    resources:\n      QuillmarUsbBoard:\n        number: 0\n"
            "    drivers:\n      QuillmarUsbDigitalInputDriver:\n        line: 5\n"
            "imports:\n  - quillmarusb.labgrid\n"
        )
        (scratch / "test_inputs.py").write_text(INPUT_ONLY)
        mark = sim.mark()
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(scratch),
             "--lg-env", str(env_file), str(scratch / "test_inputs.py")],
            capture_output=True, text=True, cwd=scratch, timeout=LIMIT * 3,
            env=dict(os.environ, XDG_RUNTIME_DIR=str(local), PYTHONPATH=str(ROOT / "python")),
        )
        assert done.returncode == 0, done.stdout + done.stderr
        assert len(sim.reads(0, mark)) > 0
        assert words(sim.writes(0, mark)) == []
    finally:
        sim.stop()


def test_the_readme_environment_and_test_run_as_written(scratch, local):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("### labgrid") :]
    env_file = scratch / "bench.yaml"
    env_file.write_text(section.split("```yaml\n", 1)[1].split("```", 1)[0])
    test_file = scratch / "test_power.py"
    test_file.write_text(section.split("```python\n", 1)[1].split("```", 1)[0])
    # The bench it describes: board ID 200, whose line 4 comes up.
    sim = start_sim(local, manual=True, ids="200")
    try:
        sim.set_inputs(0, 0x0010)
        mark = sim.mark()
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(scratch),
             "--lg-env", str(env_file), str(test_file)],
            capture_output=True, text=True, cwd=scratch, timeout=LIMIT * 3,
            env=dict(os.environ, XDG_RUNTIME_DIR=str(local), PYTHONPATH=str(ROOT / "python")),
        )
        assert done.returncode == 0, done.stdout + done.stderr
        assert "1 passed" in done.stdout
        assert (0x0001, 0xFFFF) in words(sim.wait_writes(0, 3, mark))
    finally:
        sim.stop()


BENCH_LINES = """\
from labgrid.protocol import DigitalOutputProtocol


def test_lines_by_their_bench_names(target):
    power = target.get_driver(DigitalOutputProtocol, name="power")
    reset = target.get_driver(DigitalOutputProtocol, name="reset")
    relay = target.get_driver("QuillmarUsbDigitalInputDriver", name="relay")
    ready = target.get_driver("QuillmarUsbDigitalInputDriver", name="ready")
    fault = target.get_driver("QuillmarUsbDigitalInputDriver", name="fault")
    assert not power.get() and not reset.get() and not fault.get()
    power.set(True)
    relay.wait_for(True, timeout=5)
    ready.wait_for(True, timeout=5)
    reset.set(True)      # active low: the line goes low
    assert reset.get()
"""


def test_a_board_of_a_bench_file_and_lines_by_name(scratch, local):
    (scratch / "files").mkdir()
    (scratch / "files" / "bench.toml").write_text((ROOT / "examples" / "bench.toml").read_text())
    env_file = scratch / "files" / "lab.yaml"
    env_file.write_text(
        "targets:\n  main:\n    resources:\n      QuillmarUsbBoard:\n        bench: bench.toml\n"
        "        board: dut\n    drivers:\n"
        + "".join(f"      - QuillmarUsb{kind}Driver:\n          name: {name.lower()}\n          line: {name}\n"
                  for kind, name in [("DigitalOutput", "POWER"), ("DigitalOutput", "RESET"),
                                     ("DigitalInput", "RELAY"), ("DigitalInput", "READY"),
                                     ("DigitalInput", "FAULT")])
        + "imports:\n  - quillmarusb.labgrid\n"
    )
    (scratch / "test_bench_lines.py").write_text(BENCH_LINES)
    sim = _sim.Simulator(bench=ROOT / "examples" / "bench.toml", runtime_dir=local, executable=program("qmusb-sim"))

    def writes():
        return [(r.output, r.enable) for r in sim.log(0) if r.kind == "write" and r.ok]

    try:
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", str(scratch),
             "--lg-env", str(env_file), str(scratch / "test_bench_lines.py")],
            capture_output=True, text=True, cwd=scratch, timeout=LIMIT * 3,
            env=dict(os.environ, XDG_RUNTIME_DIR=str(local), PYTHONPATH=str(ROOT / "python")),
        )
        assert done.returncode == 0, done.stdout + done.stderr
        # Started at the file's safe levels (RESET high), POWER on, then
        # RESET asserted: low on the wire.
        words = writes()
        assert words[1:4] == [(0x0002, 0xFFFF), (0x0003, 0xFFFF), (0x0001, 0xFFFF)], words
        # Let go to the file's safe word, the claim's.
        wait_until(lambda: writes()[-1] == (0x0002, 0x0003), "the safe word")
    finally:
        sim.stop()


@pytest.mark.parametrize(
    "resource, driver, message",
    [
        ("bench: {bench}\n", "line: 0", "bench and board go together"),
        ("bench: {bench}\n        board: dut\n        id: 3\n", "line: 0", "no number, id or host with it"),
        ("bench: {bench}\n        board: dtu\n", "line: 0", "has no board 'dtu'; its boards are dut"),
        ("bench: missing.toml\n        board: dut\n", "line: 0", "missing.toml: cannot be read"),
        ("bench: {bench}\n        board: dut\n", "line: RELAY", "has no output 'RELAY'; its outputs are POWER, RESET"),
        ("bench: {bench}\n        board: dut\n", "line: RESET\n          invert: true", "no invert with it"),
        ("number: 0\n", "line: POWER", "a line is named only on a board of a bench file"),
    ],
)
def test_a_wrong_bench_resource_or_line_is_refused(scratch, local, resource, driver, message):
    env_file = scratch / "bad.yaml"
    resource = resource.replace("{bench}", str(ROOT / "examples" / "bench.toml"))
    env_file.write_text("targets:\n  main:\n    resources:\n      QuillmarUsbBoard:\n        " + resource
                        + "    drivers:\n      QuillmarUsbDigitalOutputDriver:\n          " + driver + "\n"
                        + "imports:\n  - quillmarusb.labgrid\n")
    sim = start_sim(local, ids="200")
    script = (
        "import labgrid, sys\n"
        "env = labgrid.Environment(sys.argv[1])\n"
        "target = env.get_target('main')\n"
        "target.activate(target.get_driver('QuillmarUsbDigitalOutputDriver'))\n"
    )
    try:
        done = subprocess.run(
            [sys.executable, "-c", script, str(env_file)], capture_output=True, text=True, timeout=LIMIT,
            env=dict(os.environ, XDG_RUNTIME_DIR=str(local), PYTHONPATH=str(ROOT / "python")),
        )
    finally:
        sim.stop()
    assert done.returncode != 0
    assert message in done.stderr, done.stderr
