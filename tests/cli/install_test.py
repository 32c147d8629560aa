"""The installed qmusb finds its library from whatever prefix it lands in."""

import os
import subprocess
import tempfile
import unittest

from qmusb_harness import SimTestCase, run

BUILD = os.environ["QM_BUILD_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]


class Installed(SimTestCase):
    def install(self, *extra):
        prefix = tempfile.mkdtemp(prefix="prefix-", dir=self.runtime.path)
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix, *extra], check=True,
                       capture_output=True)
        return prefix

    def test_runs_from_a_prefix_without_library_path(self):
        prefix = self.install()
        # Moved after installing: the path to the library is relative.
        moved = prefix + "-moved"
        os.rename(prefix, moved)
        self.start_sim("--ids", "42")
        env = {k: v for k, v in self.runtime.env.items() if k != "LD_LIBRARY_PATH"}
        result = subprocess.run([os.path.join(moved, "bin", "qmusb"), "info", "0", "--json"],
                                env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('"id": 42', result.stdout)
        if os.environ["QMUSB_PLOT"] == "1":
            # The plot module, loaded only for --plot, is found beside it too.
            png = os.path.join(self.runtime.path, "installed.png")
            result = subprocess.run([os.path.join(moved, "bin", "qmusb"), "record", "0",
                                     "--duration", "100ms", "--plot", png],
                                    env=env, capture_output=True, text=True, timeout=20)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_the_tools_component_holds_it(self):
        prefix = self.install("--component", "tools")
        self.assertTrue(os.access(os.path.join(prefix, "bin", "qmusb"), os.X_OK))


if __name__ == "__main__":
    unittest.main()
