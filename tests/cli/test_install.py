"""The installed qmusb finds its library from whatever prefix it lands in."""

import os
import subprocess
import tempfile

import pytest

BUILD = os.environ["QM_BUILD_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]


@pytest.fixture
def install(runtime):
    def run(*extra):
        prefix = tempfile.mkdtemp(prefix="prefix-", dir=runtime)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix, *extra], check=True,
                       capture_output=True)
        return prefix

    return run


def test_runs_from_a_prefix_without_library_path(install, make_sim, runtime):
    prefix = install()
    # Moved after installing: the path to the library is relative.
    moved = prefix + "-moved"
    os.rename(prefix, moved)
    make_sim(ids=[42])
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    result = subprocess.run([os.path.join(moved, "bin", "qmusb"), "info", "0", "--json"],
                            env=env, capture_output=True, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    assert '"id": 42' in result.stdout
    if os.environ["QMUSB_PLOT"] == "1":
        # The plot module, loaded only for --plot, is found beside it too.
        png = os.path.join(runtime, "installed.png")
        result = subprocess.run([os.path.join(moved, "bin", "qmusb"), "record", "0",
                                 "--duration", "100ms", "--plot", png],
                                env=env, capture_output=True, text=True, timeout=20)
        assert result.returncode == 0, result.stderr
        with open(png, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_the_tools_component_holds_it(install):
    prefix = install("--component", "tools")
    assert os.access(os.path.join(prefix, "bin", "qmusb"), os.X_OK)
