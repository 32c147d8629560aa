"""What the plugin puts in a failing test's report: the VCD's path (its
text on request), a junitxml property, the inputs of a loopback board as
the board made them, and a last time stamp after the last change."""

import re
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from test_plugin import _vcd_of, _vcd_words, run  # noqa: F401

pytest_plugins = ["pytester"]

RELAY = """
import time


def test_relay(qm_board, qm_sim):
    qm_board.output = 0x0003
    time.sleep(0.2)  # nothing reads the inputs meanwhile
    qm_board.output = 0x0000
    assert False
"""


def _changes(vcd):
    """[(time, {code: value})] after $dumpvars: each time stamp and what changed."""
    body = vcd.split("$enddefinitions $end")[1].split("$dumpvars")[1].split("$end", 1)[1]
    changes = []
    for line in body.split():
        if line.startswith("#"):
            changes.append((int(line[1:]), {}))
        else:
            changes[-1][1][line[1:]] = line[0]
    return changes


def test_the_report_names_the_vcd_and_junitxml_carries_it(pytester, run):
    pytester.makepyfile(test_user=RELAY)
    xml = pytester.path / "report.xml"
    result = run(f"--junitxml={xml}")
    result.assert_outcomes(failed=1)
    assert "$enddefinitions" not in result.stdout.str(), "only the path by default"
    path = Path(re.search(r"(\S+\.vcd)\n", result.stdout.str()).group(1))
    properties = {p.get("name"): p.get("value") for p in ElementTree.parse(xml).iter("property")}
    assert properties.get("qm_vcd") == str(path)
    assert path.is_file()


def test_the_vcd_text_on_request(pytester, run):
    pytester.makepyfile(test_user=RELAY)
    result = run("--qm-vcd-text")
    result.assert_outcomes(failed=1)
    assert "$enddefinitions $end" in result.stdout.str()


def test_a_loopback_boards_inputs_change_with_its_outputs(pytester, run):
    pytester.makepyfile(test_user=RELAY)
    result = run()
    result.assert_outcomes(failed=1)
    words = _vcd_words(_vcd_of(result, "quillmarusb VCD"))[0]
    # Never an output word of 3 with the inputs still 0: they come together.
    assert (0x0003, 0x0003, 0xFFFF) in words
    assert all(not (output == 0x0003 and input == 0) for input, output, _ in words), words


def test_the_vcd_ends_after_its_last_change(pytester, run):
    pytester.makepyfile(test_user=RELAY)
    result = run()
    changes = _changes(_vcd_of(result, "quillmarusb VCD"))
    assert changes[-1][1] == {}, "a time stamp alone ends it"
    assert changes[-1][0] > changes[-2][0]


def test_a_board_the_test_left_open_fails_it_without_the_grace_wait(pytester, run):
    # The plugin's sleeps are counted: the grace wait for a closing
    # connection is not for a Board the test itself still holds.
    pytester.makeconftest("""
import time
import quillmarusb.pytest_plugin as plugin

slept = []


class CountedTime:
    def __getattr__(self, name):
        return getattr(time, name)

    def sleep(self, seconds):
        slept.append(seconds)
        time.sleep(seconds)


plugin.time = CountedTime()


def pytest_sessionfinish(session):
    (session.config.rootpath / "slept.txt").write_text(str(len(slept)))
""")
    pytester.makepyfile(test_user="""
import quillmarusb


def test_leaves_an_output_enabled(qm_sim):
    board = quillmarusb.open(0)
    board.output_enable = 0x0030
""")
    result = run()
    result.assert_outcomes(passed=1, errors=1)
    result.stdout.fnmatch_lines(["*left outputs enabled: board 0 output-enable 0x0030*"])
    assert (pytester.path / "slept.txt").read_text() == "0"


def test_a_killed_runs_simulator_directory_goes_at_the_next_run(pytester, run, tmp_path_factory, monkeypatch):
    import os
    import signal
    import subprocess
    import sys
    import tempfile
    import time

    from test_plugin import _plugin_args

    scratch = Path(tempfile.mkdtemp(prefix="qm-t-"))  # short: the sockets live under it
    monkeypatch.setenv("TMPDIR", str(scratch))
    note = pytester.path / "directory.txt"
    pytester.makepyfile(test_hang=f"""
import time
from pathlib import Path


def test_hangs(qm_sim):
    Path({str(note)!r}).write_text(qm_sim.directory)
    time.sleep(60)
""")
    env = dict(os.environ, TMPDIR=str(scratch))
    hung = subprocess.Popen([sys.executable, "-m", "pytest", *_plugin_args(), "-p", "no:cacheprovider", "test_hang.py"],
                            cwd=pytester.path, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not note.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        left = Path(note.read_text()).parent
        hung.send_signal(signal.SIGKILL)
        hung.wait(30)
        assert left.is_dir() and left.parent == scratch
        pytester.makepyfile(test_next="def test_next(qm_sim):\n    pass\n")
        result = run("test_next.py")
        result.assert_outcomes(passed=1)
        assert not left.exists()
        assert list(scratch.iterdir()) == []
    finally:
        if hung.poll() is None:
            hung.kill()
        import shutil
        shutil.rmtree(scratch, ignore_errors=True)
