"""The package installed into a fresh virtual environment, as a user would,
and the examples run from there against the virtual board."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples" / "python"
LIBRARY = os.environ.get("QUILLMARUSB_LIBRARY") or str(ROOT / "build" / "lib" / "libqmusb.so")
BUILD = Path(os.environ.get("QM_BUILD_DIR") or ROOT / "build")


def clean_env(**extra: str) -> dict[str, str]:
    """This process's environment without anything that points at the checkout."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QUILLMARUSB_LIBRARY")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env.update(extra)
    return env


def run(args, **kwargs) -> subprocess.CompletedProcess:
    kwargs.setdefault("env", clean_env())
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=240, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done


@pytest.fixture(scope="module")
def venv(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("install")
    # A copy, so the build leaves nothing in the checkout.
    source = root / "source"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    # Debian's setuptools needs its `wheel` to build, and a bare venv has
    # only pip and setuptools: the system's site packages lend it.
    run([sys.executable, "-m", "venv", "--system-site-packages", root / "venv"])
    python = root / "venv" / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source])
    return root / "venv"


WHERE = """
import importlib.metadata, pathlib, quillmarusb
print(quillmarusb.__file__)
print(importlib.metadata.version("quillmarusb"))
print((pathlib.Path(quillmarusb.__file__).parent / "py.typed").is_file())
print(quillmarusb._native.lib()._name)
"""


def test_imports_from_the_venv(venv, tmp_path):
    done = run([venv / "bin" / "python", "-c", WHERE], cwd=tmp_path, env=clean_env(QUILLMARUSB_LIBRARY=LIBRARY))
    location, version, typed, library = done.stdout.split("\n")[:4]
    assert Path(location).is_relative_to(venv / "lib")
    assert version == os.environ.get("QM_VERSION", version)
    assert typed == "True"
    assert library == LIBRARY


def test_finds_the_library_installed_into_its_prefix(venv, tmp_path):
    cmake = shutil.which("cmake")
    if cmake is None or not (BUILD / "cmake_install.cmake").is_file():
        pytest.skip("no CMake build tree to install from")
    probe = run([venv / "bin" / "python", "-c", "import ctypes.util; print(ctypes.util.find_library('qmusb'))"])
    if probe.stdout.strip() != "None":
        pytest.skip(f"the dynamic linker's cache has a library installed on this machine: {probe.stdout.strip()}")
    run([cmake, "--install", BUILD, "--prefix", venv])
    if not (venv / "lib" / "libqmusb.so.1").is_file():
        pytest.skip("this build installs no libqmusb.so.1")
    done = run([venv / "bin" / "python", "-c", WHERE], cwd=tmp_path)
    assert done.stdout.split("\n")[3] == str(venv / "lib" / "libqmusb.so.1")


def example(venv: Path, name: str, *args: str, **kwargs) -> subprocess.Popen:
    return subprocess.Popen(
        [str(venv / "bin" / "python"), str(EXAMPLES / name), *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=clean_env(QUILLMARUSB_LIBRARY=LIBRARY),
        **kwargs,
    )


def finish(process: subprocess.Popen) -> tuple[int, str, str]:
    try:
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, out, err


def test_example_read_write(venv, make_sim):
    sim = make_sim(boards=1, ids="0x42")
    status, out, err = finish(example(venv, "read_write.py"))
    assert status == 0, err
    lines = out.splitlines()
    assert lines[0] == "board 0: id 0x42, Quillmar Quillmar-Usb"
    assert lines[1:] == [f"output {w:04X}  input {w:04X}" for w in (1, 2, 4, 8, 0xF)]
    assert (sim.status()[0].output, sim.status()[0].enable) == (0, 0)


def test_example_wait_for_line(venv, make_sim):
    sim = make_sim(boards=1, manual=True)
    process = example(venv, "wait_for_line.py", "--line", "3")
    try:
        assert process.stdout.readline() == "waiting for input line 3 of board 0\n"
        sim.wait_reads(0, 2, sim.mark())
        sim.set_inputs(0, 0x0008)
    finally:
        status, out, err = finish(process)
    assert status == 0, err
    assert out == "line 3 is 1 (inputs 0008)\n"


def test_example_wait_for_line_times_out(venv, make_sim):
    make_sim(boards=1, manual=True)
    status, out, _ = finish(example(venv, "wait_for_line.py", "--timeout", "0.2"))
    assert status == 1 and "line 0 stayed 0 for 0.2 s" in out


def test_example_watch_inputs(venv, make_sim):
    sim = make_sim(boards=1, manual=True)
    process = example(venv, "watch_inputs.py", "--mask", "3", "--count", "3")
    try:
        seen = [process.stdout.readline()]
        for word in (0x0001, 0x0007):
            sim.set_inputs(0, word)
            seen.append(process.stdout.readline())
    finally:
        status, _, err = finish(process)
    assert status == 0, err
    assert [line.split()[2] for line in seen] == ["0000", "0001", "0003"]


def test_examples_reject_bad_arguments(venv, make_sim):
    make_sim(boards=1)
    for name, args in [("read_write.py", ["--board", "8"]), ("watch_inputs.py", ["--mask", "10000"])]:
        status, _, err = finish(example(venv, name, *args))
        assert status == 2 and "error" in err, (name, err)
    status, _, err = finish(example(venv, "read_write.py", "--board", "1"))
    assert status == 1 and "board 1: no board answers in" in err
