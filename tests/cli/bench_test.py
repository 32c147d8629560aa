"""qmusb with a bench file: boards and lines by name, levels logical (the
active-low lines' wire levels judged by the packets the board received), the
recording's named wires read back by sigrok-cli, and qmusb bench."""

import json
import os
import shutil
import subprocess
import unittest

from qmusb_harness import LIMIT, SimTestCase

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "bench.toml")
# The example's safe levels for dut: POWER 0 (line 0 low), RESET 0 (active-low:
# line 1 high), both enabled.
LET_GO_SAFE = (0x0002, 0x0003)


class Bench(SimTestCase):
    def setUp(self):
        super().setUp()
        # The example's dut (ID 200) is board 1.
        self.sim = self.start_sim("--boards", "2", "--ids", "7,200")
        self.mark = self.sim.mark()

    def bench(self, *args, limit=LIMIT):
        return self.qmusb("--bench", EXAMPLE, *args, limit=limit)

    def file(self, name, text):
        path = os.path.join(self.runtime.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_write_sets_only_the_named_lines_at_their_logical_level(self):
        # Another program set the upper lines and left them kept; the named
        # write takes the board over as it is and keeps them.
        holder = self.qmusb("write", "1", "00F0", "--keep", "30s")
        self.assertEqual(holder.returncode, 0, holder.stderr)
        mark = self.sim.mark()
        result = self.bench("write", "dut", "POWER=1", "RESET=1", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        # POWER=1 drives line 0 high; RESET=1 (active-low) drives line 1 low;
        # letting go writes the file's safe levels.
        self.assertEqual(self.sim.writes(1, mark), [(0x00F1, 0xFFFF), LET_GO_SAFE])
        reply = json.loads(result.stdout)
        self.assertEqual(reply["bench"], "dut")
        self.assertEqual(reply["lines"], {"POWER": 1, "RESET": 1})
        self.assertEqual(reply["output"], 0x00F1)

    def test_write_enables_named_lines_that_were_not_driven(self):
        result = self.bench("write", "dut", "RESET=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        # RESET=0 on an active-low line is a high wire; only its line enabled.
        self.assertEqual(self.sim.writes(1, self.mark), [(0x0002, 0x0002), LET_GO_SAFE])
        self.assertIn("dut: board 1: output 0x0002 enable 0x0002, RESET 0", result.stdout)
        self.assertEqual(self.sim.writes(0, self.mark), [])

    def test_read_prints_each_named_line_at_its_logical_level(self):
        cases = [
            # input word, RELAY (0), READY (4), FAULT (5, active-low)
            (0x0000, 0, 0, 1),
            (0x0011, 1, 1, 1),
            (0x0020, 0, 0, 0),
        ]
        for word, relay, ready, fault in cases:
            with self.subTest(input=hex(word)):
                self.sim.set_input(1, word)
                result = self.bench("read", "dut", "--json")
                self.assertEqual(result.returncode, 0, result.stderr)
                reply = json.loads(result.stdout)
                self.assertEqual(reply["input"], word)
                self.assertEqual(
                    reply["lines"], {"POWER": 0, "RESET": 1, "RELAY": relay, "READY": ready, "FAULT": fault}
                )
        result = self.bench("read", "dut", "FAULT", "READY")
        self.assertEqual(result.stdout, "input 0x0020\nFAULT 0\nREADY 0\n")
        self.assertEqual(self.sim.writes(1, self.mark), [], "read only observes")

    def test_wait_ends_at_the_named_inputs_logical_level(self):
        self.sim.set_input(1, 0x0000)
        mark = self.sim.mark()
        waiting = self.start("--bench", EXAMPLE, "wait", "dut", "FAULT=0", "--timeout", "5s", "--json")
        self.sim.wait_reads(1, mark, 5)  # past its first look: the watch polls
        self.sim.set_input(1, 0x0020)  # FAULT's wire rises: logical 0
        self.assertEqual(waiting.wait(), 0)
        event = json.loads(waiting.out.lines[0])
        self.assertEqual((event["name"], event["level"], event["line"], event["edge"]), ("FAULT", 0, 5, "rising"))

        result = self.bench("wait", "dut", "READY=1", "--timeout", "300ms")
        self.assertEqual(result.returncode, 1)
        self.assertIn("waited 300ms for READY=1; it did not come", result.stderr)
        result = self.bench("wait", "dut", "FAULT=0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split()[1:4], ["FAULT", "0", "(line"])

    def test_watch_names_the_lines_and_their_logical_edges(self):
        self.sim.set_input(1, 0x0000)
        watching = self.start("--bench", EXAMPLE, "watch", "dut", "FAULT", "READY", "--count", "2")
        watching.out.wait_for("input 0x0000")
        for word in (0x0001, 0x0021):  # RELAY first: not watched
            mark = self.sim.mark()
            self.sim.set_input(1, word)
            self.sim.wait_reads(1, mark, 2)  # polled apart
        self.sim.set_input(1, 0x0031)
        self.assertEqual(watching.wait(), 0)
        edges = [line.split(" ", 1)[1] for line in watching.out.lines[1:]]
        self.assertEqual(edges, ["FAULT fell (line 5 rose) input 0x0021", "READY rose (line 4) input 0x0031"])

    def test_record_names_its_wires_after_the_lines_for_sigrok(self):
        sigrok = shutil.which("sigrok-cli")
        self.assertIsNotNone(sigrok, "sigrok-cli is missing (scripts/python-packages.txt installs it)")
        vcd = os.path.join(self.runtime.path, "dut.vcd")
        csv = os.path.join(self.runtime.path, "dut.csv")
        self.sim.set_input(1, 0x0000)
        recording = self.start("--bench", EXAMPLE, "record", "dut", "-o", vcd, "-o", csv, "--duration", "1s")
        recording.err.wait_for("recording")
        self.sim.set_input(1, 0x0010)
        self.assertEqual(recording.wait(), 0)
        with open(csv) as f:
            rows = [line.strip().split(",") for line in f]
        self.assertEqual(rows[0], ["time", "input", "output", "enable", "POWER", "RESET", "RELAY", "READY", "FAULT"])
        self.assertEqual(rows[1][4:], ["0", "1", "0", "0", "1"])
        self.assertIn(["0", "1", "0", "1", "1"], [row[4:] for row in rows[2:]])

        # sigrok reads the named wires; READY goes from 0 to 1, FAULT stays 1.
        done = subprocess.run(
            [sigrok, "-I", "vcd", "-i", vcd, "-O", "csv", "-C", "READY,FAULT,RESET"],
            capture_output=True, text=True, timeout=LIMIT,
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        channels = next(line for line in lines if line.startswith("; Channels")).split(": ", 1)[1].split(", ")
        samples = [dict(zip(channels, line.split(","))) for line in lines if line and line[0] in "01"]
        self.assertEqual(sorted(channels), ["FAULT", "READY", "RESET"])
        self.assertEqual(samples[0], {"READY": "0", "FAULT": "1", "RESET": "1"})
        self.assertEqual(samples[-1], {"READY": "1", "FAULT": "1", "RESET": "1"})

    def test_bench_says_which_board_answers_and_which_has_another_id(self):
        path = self.file("rig.toml", "[boards.dut]\nid = 200\n[boards.rig]\nnumber = 0\nid = 9\n"
                         "[boards.spare]\nnumber = 5\n[boards.first]\nnumber = 0\n")
        result = self.qmusb("--bench", path, "bench")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "dut: ID 200: board 1 answers with ID 200")
        self.assertEqual(lines[1], "rig: board 0, ID 9: answers with ID 7, not 9")
        self.assertTrue(lines[2].startswith("spare: board 5: board 5: no board answers"), lines[2])
        self.assertEqual(lines[3], "first: board 0: board 0 answers with ID 7")
        reply = json.loads(self.qmusb("--bench", path, "bench", "--json").stdout)
        self.assertEqual([(b["name"], b["answers"], b["id_matches"]) for b in reply],
                         [("dut", True, True), ("rig", True, False), ("spare", False, False), ("first", True, True)])
        self.assertEqual(reply[1]["id"], 7)
        # Through QMUSB_BENCH, and for the boards named only.
        env_result = subprocess.run(
            [os.environ["QMUSB"], "bench", "dut", "first"], env=dict(self.runtime.env, QMUSB_BENCH=path),
            capture_output=True, text=True, timeout=LIMIT,
        )
        self.assertEqual(env_result.returncode, 0, env_result.stderr)
        self.assertEqual(len(env_result.stdout.splitlines()), 2)
        for board in range(2):
            self.assertEqual(self.sim.writes(board, self.mark), [])

    def test_names_the_file_lacks_are_refused_with_the_names_it_has(self):
        cases = [
            (["read", "duty"], "has no board duty (boards: dut)"),
            (["write", "dut", "POWR=1"], "has no output POWR (outputs: POWER, RESET)"),
            (["write", "dut", "READY=1"], "has no output READY (outputs: POWER, RESET)"),
            (["write", "dut", "POWER=2"], "the level is 0 or 1"),
            (["watch", "dut", "POWER"], "has no input POWER (inputs: RELAY, READY, FAULT)"),
            (["wait", "dut", "READY"], "a line and its level, like POWER=1"),
            (["bench", "rig"], "has no board rig (boards: dut)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.bench(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
        result = self.qmusb("read", "dut")
        self.assertEqual(result.returncode, 2)
        self.assertIn("or named by a bench file (--bench FILE)", result.stderr)
        for board in range(2):
            self.assertEqual(self.sim.writes(board, self.mark), [])

    def test_a_bad_file_is_exit_2_with_its_place_and_nothing_is_opened(self):
        bad = self.file("bad.toml", "[boards.dut]\nid = 200\n[boards.dut.outputs]\nPOWER = 16\n")
        for args in (["--bench", bad, "write", "dut", "POWER=1"], ["write", "--bench", bad, "1", "FFFF"],
                     ["--bench", bad, "bench"], ["--bench", os.path.join(self.runtime.path, "none.toml"), "read", "1"]):
            with self.subTest(args=args):
                result = self.qmusb(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r"(bad\.toml:4:9: outputs POWER: line 16 is outside 0 to 15"
                                                r"|none\.toml: cannot be read \(No such file or directory\))")
        env_result = subprocess.run(
            [os.environ["QMUSB"], "write", "1", "FFFF"], env=dict(self.runtime.env, QMUSB_BENCH=bad),
            capture_output=True, text=True, timeout=LIMIT,
        )
        self.assertEqual(env_result.returncode, 2, env_result.stderr)
        self.assertIn("bad.toml:4:9:", env_result.stderr)
        self.assertEqual(self.sim.requests(self.mark), [], "no board was opened")


if __name__ == "__main__":
    unittest.main()
