"""The pytest plugin with a bench file: one suite, on the simulator and on
the bench's boards (a qmusb-sim --bench started outside pytest, in a
directory of its own, stands for the bench), judged by what the boards saw."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quillmarusb
from conftest import ROOT, sim_executable
from quillmarusb import _sim
from test_plugin import _plugin_args

pytest_plugins = ["pytester"]

EXAMPLE = ROOT / "examples" / "bench.toml"
PROGRAM = str(Path(os.environ.get("QM_BUILD_DIR", ROOT / "build")) / "bin" / "qmusb")
SUITE = (ROOT / "examples" / "python" / "bench" / "test_dut.py").read_text()


@pytest.fixture
def run(pytester, monkeypatch):
    monkeypatch.setenv("QMUSB_SIM", sim_executable())
    package = str(Path(quillmarusb.__file__).resolve().parents[1])
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))

    def run(*args):
        return pytester.runpytest_subprocess(*_plugin_args(), "-p", "no:cacheprovider", "-rs", *args, timeout=240)

    return run


@pytest.fixture
def bench(runtime):
    """The bench: qmusb-sim playing the example file in a directory of its own."""
    with _sim.Simulator(bench=EXAMPLE, runtime_dir=runtime, executable=sim_executable()) as sim:
        yield sim


def _real(runtime, *more):
    return ("--qm-bench", str(EXAMPLE), "--qm-real", "--qm-device-dir", str(runtime / "ezusb"), *more)


def test_one_suite_passes_on_the_simulator_and_on_the_bench(pytester, run, bench, runtime):
    pytester.makepyfile(test_dut=SUITE)
    on_sim = run("--qm-bench", str(EXAMPLE))
    on_sim.assert_outcomes(passed=5)
    assert [r for r in bench.log(0) if r.kind == "write"] == [], "the simulator's run never reached the bench"

    on_bench = run(*_real(runtime))
    on_bench.assert_outcomes(passed=4, skipped=1)
    on_bench.stdout.fnmatch_lines(["*test_a_fault_is_seen: qm_sim needs a simulator: this run uses real boards*"])
    writes = [(r.output, r.enable) for r in bench.log(0) if r.kind == "write" and r.ok]
    assert (0x0003, 0xFFFF) in writes, "POWER on with RESET high, as the suite set them"
    # The claim's first word is already the safe levels: the active-low
    # RESET (line 1) is never driven low on the way.
    assert writes[0] == (0x0002, 0xFFFF), writes[:3]
    # Claimed with the file's safe levels, which the board took when the
    # run let go: unpowered, out of reset, the other lines not driven.
    state = bench.status(0)
    assert (state.output, state.enable, state.connections) == (0x0002, 0x0003, 0)
    assert any(c["line"] == "READY" and c["level"] == 1 for c in bench.rule_changes())


def test_a_simulated_bench_board_starts_at_its_safe_levels(pytester, run):
    pytester.makepyfile(test_start="""
def test_start(qm_bench, qm_sim):
    qm_bench.dut.POWER = True
    writes = [(r.output, r.enable) for r in qm_sim.writes(qm_sim.names["dut"]) if r.ok]
    # The active-low RESET (line 1) is never driven low on the way.
    assert writes[:2] == [(0x0002, 0xFFFF), (0x0003, 0xFFFF)], writes[:3]
""")
    run("--qm-bench", str(EXAMPLE)).assert_outcomes(passed=1)


def test_xdist_workers_take_turns_on_a_real_board(pytester, run, bench, runtime):
    pytester.makepyfile(test_dut=SUITE)
    result = run(*_real(runtime, "-n", "3"))
    result.assert_outcomes(passed=4, skipped=1)
    logged = bench.events
    claims = [e["text"] for e in logged if e.get("event") == "log" and "claimed by" in e["text"]]
    assert len(claims) >= 4, "each test claims the board in turn"


def test_a_board_held_by_another_driver_fails_its_tests_naming_the_holder(pytester, run, bench, runtime,
                                                                          monkeypatch):
    pytester.makepyfile(test_dut=SUITE)
    holder = subprocess.Popen(
        [sim_executable().replace("qmusb-sim", "qmusb"), "write", "0", "0001", "--hold", "forever"],
        env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _sim.wait_until(lambda: bench.status(0).connections, "qmusb write to hold the board")
        result = run(*_real(runtime, "--qm-claim-wait", "0.3"))
        result.assert_outcomes(failed=4, skipped=1)
        text = result.stdout.str()
        assert re.search(rf"bench board dut: .*pid {holder.pid}\b.*qmusb write", text), text
    finally:
        holder.terminate()
        holder.wait(30)


def test_a_board_with_another_id_fails_its_tests_and_is_never_driven(pytester, run, runtime):
    with _sim.Simulator(1, ids=[7], runtime_dir=runtime, executable=sim_executable()) as other:
        pytester.makepyfile(test_dut=SUITE)
        result = run(*_real(runtime))
        result.assert_outcomes(failed=4, skipped=1)
        result.stdout.fnmatch_lines(["*bench board dut: *ID 200*"])
        assert [r for r in other.log(0) if r.kind == "write"] == []


def test_a_failing_tests_vcd_names_the_lines(pytester, run):
    pytester.makepyfile(test_user="""
def test_power_does_not_make_ready(qm_bench):
    qm_bench.dut.POWER = True
    qm_bench.dut.READY.wait(True, timeout=1.0)
    assert not qm_bench.dut.read().READY
""")
    result = run("--qm-bench", str(EXAMPLE))
    result.assert_outcomes(failed=1)
    path = re.search(r"(\S+\.vcd)\n", result.stdout.str()).group(1)
    vcd = Path(path).read_text()
    # As qmusb record writes it: the board's raw wires, then a scope of
    # its name with each named line at its logical level.
    assert "$scope module board0 $end" in vcd and "$scope module dut $end" in vcd
    assert vcd.index("$scope module board0 $end") < vcd.index("$scope module dut $end")
    for wire in ("POWER", "RESET", "RELAY", "READY", "FAULT", "out1", "in4", "en0"):
        assert re.search(rf"\$var wire 1 \S+ {wire} \$end", vcd), wire
    reset = re.search(r"\$var wire 1 (\S+) RESET \$end", vcd).group(1)
    out1 = re.search(r"\$var wire 1 (\S+) out1 \$end", vcd).group(1)
    # RESET is active low: out of reset (logical 0) while its line is high.
    assert re.search(rf"^0{re.escape(reset)}$", vcd, re.M) and re.search(rf"^1{re.escape(out1)}$", vcd, re.M), vcd
    ready = re.search(r"\$var wire 1 (\S+) READY \$end", vcd).group(1)
    assert re.search(rf"^1{re.escape(ready)}$", vcd, re.M)


def test_the_teardown_judges_by_the_files_safe_levels(pytester, run):
    pytester.makepyfile(test_user="""
import quillmarusb


def test_leaves_it_powered(qm_sim):
    board = quillmarusb.open(0)
    board.output = 0x0001          # POWER on, RESET (active low) asserted


def test_leaves_it_at_its_safe_levels(qm_sim):
    board = quillmarusb.open(0)
    board.write(0x0002, 0x0003)    # what the file says is safe: still driven
""")
    result = run("--qm-bench", str(EXAMPLE))
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines([
        "*test_leaves_it_powered left bench boards driven off their safe levels: dut (board 0) POWER=1 RESET=1 "
        "(output 0x0001, enable 0xFFFF), its safe levels POWER=0 RESET=0 (enable 0x0003)*"
    ])


def test_qmusb_run_by_a_test_knows_the_files_names(pytester, run):
    pytester.makepyfile(test_user=f"""
import os, subprocess

def test_x(qm_bench):
    assert os.environ["QMUSB_BENCH"] == {str(EXAMPLE.resolve())!r}
    qm_bench.dut.POWER = True
    shown = subprocess.run([{PROGRAM!r}, "read", "dut"], capture_output=True, text=True)
    assert shown.returncode == 0, shown.stderr
    assert "POWER 1" in shown.stdout
""")
    run("--qm-bench", str(EXAMPLE)).assert_outcomes(passed=1)


@pytest.mark.parametrize("args, text", [
    (["--qm-real"], "--qm-real: needs --qm-bench FILE"),
    (["--qm-bench", str(EXAMPLE), "--qm-real", "--qm-board", "0"], "--qm-real and --qm-board"),
    (["--qm-bench", "missing.toml"], "missing.toml: cannot be read (No such file or directory)"),
    (["--qm-bench", "{bad}"], "bad.toml:4:9: outputs POWER: line 17 is outside 0 to 15"),
    (["--qm-bench", str(EXAMPLE), "--qm-claim-wait", "-1"], "--qm-claim-wait -1: 0 to 86400 seconds"),
])
def test_bad_bench_options_are_usage_errors(pytester, run, tmp_path, args, text):
    bad = tmp_path / "bad.toml"
    bad.write_text("[boards.dut]\nid = 200\n[boards.dut.outputs]\nPOWER = 17\n")
    pytester.makepyfile(test_user="def test_x(qm_bench):\n    pass\n")
    result = run(*[str(bad) if a == "{bad}" else a for a in args])
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert text in result.stderr.str()


def test_a_qm_sim_marker_is_refused_with_a_bench(pytester, run):
    pytester.makepyfile(test_user="""
import pytest


@pytest.mark.qm_sim(boards=2)
def test_two(qm_sim):
    pass
""")
    result = run("--qm-bench", str(EXAMPLE))
    result.stdout.fnmatch_lines(["*qm_sim marker {'boards': 2}: with --qm-bench the bench file * gives the boards*"])
    assert result.ret != pytest.ExitCode.OK


def test_the_readme_bench_file_and_suite_run_both_ways_as_written(pytester, run, tmp_path, runtime):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## A bench file") :]
    section = section[: section.index("\n## ")]
    toml = section.split("```toml\n", 1)[1].split("```", 1)[0]
    suite = section.split("6. A pytest suite", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    dedent = lambda text: "\n".join(line[3:] for line in text.splitlines()) + "\n"  # noqa: E731
    path = tmp_path / "bench.toml"
    path.write_text(dedent(toml))
    pytester.makepyfile(test_dut=dedent(suite))
    run("--qm-bench", str(path)).assert_outcomes(passed=2)
    with _sim.Simulator(bench=path, runtime_dir=runtime, executable=sim_executable()) as bench:
        result = run("--qm-bench", str(path), "--qm-real", "--qm-device-dir", str(runtime / "ezusb"))
        result.assert_outcomes(passed=1, skipped=1)
        assert any(r.kind == "write" for r in bench.log(0))


WORDS = """
import time

import pytest


@pytest.mark.parametrize("word", [0x0011, 0x0022, 0x0044, 0x0088, 0x0101, 0x0202])
def test_my_word_stays_mine(qm_board, word):
    qm_board.output = word
    time.sleep(0.2)
    assert qm_board.read().output == word
"""


def test_xdist_workers_on_one_real_board_wait_instead_of_sharing(pytester, run, runtime):
    with _sim.Simulator(1, runtime_dir=runtime, executable=sim_executable()) as sim:
        pytester.makepyfile(test_words=WORDS)
        result = run("--qm-board", "0", "--qm-device-dir", str(runtime / "ezusb"), "-n", "3")
        result.assert_outcomes(passed=6)
        assert sim.status(0).connections == 0


def test_a_real_board_held_elsewhere_fails_its_test_naming_the_holder(pytester, run, runtime):
    with _sim.Simulator(1, runtime_dir=runtime, executable=sim_executable()):
        holder = subprocess.Popen(
            [sys.executable, "-c", "import quillmarusb, sys, time\nb = quillmarusb.open(0)\nprint(1, flush=True)\n"
             "time.sleep(60)\n"],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)), stdout=subprocess.PIPE, text=True)
        try:
            assert holder.stdout.readline().strip() == "1"
            pytester.makepyfile(test_words=WORDS)
            result = run("--qm-board", "0", "--qm-device-dir", str(runtime / "ezusb"), "--qm-claim-wait", "0.2",
                         "-k", "0x0011 or 17")
            result.assert_outcomes(errors=1)
            assert re.search(rf"claimed by pid {holder.pid}\b.*after waiting 200 ms", result.stdout.str())
        finally:
            holder.kill()
            holder.wait()


def test_qm_board_on_a_bench_run_points_to_qm_bench(pytester, run, bench, runtime):
    pytester.makepyfile(test_user="def test_x(qm_board):\n    pass\n")
    result = run(*_real(runtime))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*with --qm-real the bench file names the boards: use qm_bench*"])


def _sigrok_levels(path, channels):
    sigrok = shutil.which("sigrok-cli")
    assert sigrok is not None, "sigrok-cli is missing (scripts/python-packages.txt installs it)"
    done = subprocess.run([sigrok, "-I", "vcd", "-i", str(path), "-O", "csv", "-C", ",".join(channels)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    names = next(line for line in lines if line.startswith("; Channels")).split(": ", 1)[1].split(", ")
    return [dict(zip(names, line.split(","))) for line in lines if line and line[0] in "01"]


FAILING = """
def test_power_does_not_make_ready(qm_bench):
    qm_bench.dut.POWER = True
    qm_bench.dut.READY.wait(True, timeout=2.0)
    assert not qm_bench.dut.read().READY
"""


def test_a_failing_tests_vcd_on_the_bench_names_the_lines_for_sigrok(pytester, run, bench, runtime):
    pytester.makepyfile(test_user=FAILING)
    result = run(*_real(runtime))
    result.assert_outcomes(failed=1)
    path = re.search(r"(\S+\.vcd)\n", result.stdout.str()).group(1)
    samples = _sigrok_levels(path, ["POWER", "READY", "RESET"])
    assert samples[0]["RESET"] == "0" and samples[0]["POWER"] == "0", samples[0]
    assert {"POWER": "1", "READY": "1", "RESET": "0"} in samples, samples


def test_the_suite_on_a_simulator_shared_by_its_module(pytester, run):
    pytester.makepyfile(test_dut=SUITE)
    run("--qm-bench", str(EXAMPLE), "--qm-sim-scope=module").assert_outcomes(passed=5)
