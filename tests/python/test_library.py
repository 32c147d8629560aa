"""Finding libqmusb.so, and saying where it looked when it cannot."""

import ctypes.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from quillmarusb import _library

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "quillmarusb"
LIBRARY = os.environ.get("QUILLMARUSB_LIBRARY") or str(ROOT / "build" / "lib" / "libqmusb.so")

# Runs in a fresh interpreter; the dynamic linker's cache is left out where
# a test must not find a copy installed on this machine. The import itself
# never needs the library; the first call does.
IMPORT = """
import sys, ctypes.util
if sys.argv[1] == "no-cache":
    ctypes.util.find_library = lambda name: None
import quillmarusb
print("imported", flush=True)
try:
    quillmarusb.boards()
except quillmarusb.Error as error:
    assert isinstance(error, ImportError) and isinstance(error, quillmarusb.LibraryNotFound)
    raise
print(quillmarusb._native.lib()._name)
"""


def run_import(path: Path, library: str | None, cache: bool = False) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("QUILLMARUSB_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(path)
    if library is not None:
        env["QUILLMARUSB_LIBRARY"] = library
    return subprocess.run(
        [sys.executable, "-c", IMPORT, "cache" if cache else "no-cache"],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )


def copy_package(to: Path) -> Path:
    shutil.copytree(PACKAGE, to / "quillmarusb", ignore=shutil.ignore_patterns("__pycache__"))
    return to


def test_variable_names_the_library(tmp_path):
    copy = tmp_path / "elsewhere.so"
    shutil.copy(LIBRARY, copy)
    done = run_import(copy_package(tmp_path / "site"), str(copy), cache=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["imported", str(copy)]


@pytest.mark.parametrize(
    "library, text",
    [
        ("/nonexistent/libqmusb.so", "cannot load QUILLMARUSB_LIBRARY=/nonexistent/libqmusb.so"),
        (ctypes.util.find_library("m"), "is not the libqmusb library: it has no qmusb_strerror"),
    ],
    ids=["missing file", "another library"],
)
def test_variable_that_fails_is_an_import_error(tmp_path, library, text):
    # An explicit choice that fails never falls back to another copy.
    done = run_import(copy_package(tmp_path), library, cache=True)
    assert done.returncode != 0 and done.stdout == "imported\n"
    assert "LibraryNotFound" in done.stderr and text in done.stderr


def _installed_copy() -> str | None:
    return next((str(p) for p in _library._installed_candidates() if p.is_file()), None)


def test_nothing_found_says_where_it_looked(tmp_path):
    if _installed_copy():
        pytest.skip(f"a library is installed on this machine: {_installed_copy()}")
    done = run_import(copy_package(tmp_path), None)
    assert done.returncode != 0
    message = done.stderr
    assert "LibraryNotFound: quillmarusb: cannot find the libqmusb library" in message
    for looked in [
        "QUILLMARUSB_LIBRARY: not set",
        "find_library('qmusb')",
        "/usr/local/lib/libqmusb.so.1: no such file",
        "/usr/lib/libqmusb.so.1: no such file",
        "build tree: the package does not run from a source checkout",
        "set QUILLMARUSB_LIBRARY to the path of libqmusb.so",
    ]:
        assert looked in message


def test_unbuilt_checkout_names_its_build_tree(tmp_path):
    if _installed_copy():
        pytest.skip(f"a library is installed on this machine: {_installed_copy()}")
    (tmp_path / "libqmusb" / "include").mkdir(parents=True)
    (tmp_path / "libqmusb" / "include" / "qmusb.h").touch()
    done = run_import(copy_package(tmp_path / "python"), None)
    assert done.returncode != 0
    assert f"{tmp_path}/build/lib/libqmusb.so: no such file" in done.stderr


def test_checkout_finds_its_build_tree():
    built = ROOT / "build" / "lib" / "libqmusb.so"
    if Path(LIBRARY).resolve() != built.resolve():
        pytest.skip(f"these tests run against {LIBRARY}, not the checkout's build/")
    if _installed_copy():
        pytest.skip(f"a library is installed on this machine: {_installed_copy()}")
    done = run_import(ROOT / "python", None)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["imported", str(built)]


def test_the_checkouts_tests_run_in_xdist_workers_without_an_environment(tmp_path):
    # The workers inherit the PYTHONPATH the conftest set, but it was set
    # after they started: the package must be put on their path as well.
    env = {k: v for k, v in os.environ.items() if k not in ("QUILLMARUSB_LIBRARY", "PYTHONPATH", "QMUSB_SIM")}
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "xdist", "-n", "2",
         f"--basetemp={tmp_path}", "tests/python/test_errors.py", "-k", "pickling"],
        cwd=ROOT, env=env, capture_output=True, text=True, timeout=240,
    )
    assert done.returncode == 0, done.stdout + done.stderr
