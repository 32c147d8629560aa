"""qmusb-sim as a test sees it: a process serving boards in a private runtime
directory, commands on its standard input, and what it printed."""

import os
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

READY = "type help for commands"
_WRITE = re.compile(r"board (\d+): write pipe 0: output 0x([0-9A-Fa-f]{4}) enable 0x([0-9A-Fa-f]{4})")
_READ = re.compile(r"board (\d+): read pipe 1")
_STATUS = re.compile(
    r"^board (\d+): id 0x([0-9A-Fa-f]{2}) (\w+) output 0x([0-9A-Fa-f]{4}) "
    r"enable 0x([0-9A-Fa-f]{4}) input 0x([0-9A-Fa-f]{4})"
)
_STRING = re.compile(r'board (\d+): string (\d+) .*bytes "(.*)"$')
_LANGUAGES = re.compile(r"board (\d+): string 0 .*languages 0x([0-9A-Fa-f]{4})")


def wait_until(predicate, what: str, limit: float = 10.0, log: "Sim | None" = None):
    """Polls `predicate` until it gives something true; fails after `limit` s."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            tail = "\n".join(log.lines()[-20:]) if log else ""
            raise AssertionError(f"timed out after {limit} s waiting for {what}\n{tail}")
        time.sleep(0.02)


@dataclass(frozen=True)
class BoardStatus:
    id: int
    output: int
    enable: int
    input: int


class Sim:
    """One qmusb-sim process; stop() ends it."""

    def __init__(self, executable: str, runtime: Path, boards: int = 1, manual: bool = False, ids: str = "") -> None:
        self.boards = boards
        args = ["--boards", str(boards)] + (["--manual"] if manual else []) + (["--ids", ids] if ids else [])
        self.log_path = runtime / "sim.log"
        self._log = open(self.log_path, "w")
        env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
        self.process = subprocess.Popen(
            [executable, *args],
            stdin=subprocess.PIPE,
            stdout=self._log,
            stderr=subprocess.STDOUT,
            env=env,
            text=True,
        )
        wait_until(lambda: self.process.poll() is not None or READY in self.text(), "qmusb-sim to serve", log=self)
        if self.process.poll() is not None:
            raise AssertionError(f"qmusb-sim {' '.join(args)} ended:\n{self.text()}")

    def text(self) -> str:
        return self.log_path.read_text(errors="replace")

    def lines(self) -> list[str]:
        return self.text().splitlines()

    def command(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def set_input(self, board: int, word: int) -> None:
        """Sets the inputs and waits until the board has them."""
        self.command(f"in {board} {word:X}")
        wait_until(lambda: self.status()[board].input == word, f"board {board} inputs {word:04X}", log=self)

    def status(self) -> dict[int, BoardStatus]:
        """The boards as the simulator's `status` command reports them now."""
        before = len(self.lines())
        self.command("status")

        def answer():
            found = [m.groups() for line in self.lines()[before:] if (m := _STATUS.match(line))]
            return found if len(found) >= self.boards else None

        return {
            int(n): BoardStatus(int(ident, 16), int(output, 16), int(enable, 16), int(inputs, 16))
            for n, ident, _, output, enable, inputs in wait_until(answer, "the status lines", log=self)[: self.boards]
        }

    def writes(self, board: int, since: int = 0) -> list[tuple[int, int]]:
        """(output, enable) of every command packet the board received."""
        found = []
        for line in self.lines()[since:]:
            m = _WRITE.search(line)
            if m and int(m.group(1)) == board:
                found.append((int(m.group(2), 16), int(m.group(3), 16)))
        return found

    def reads(self, board: int, since: int = 0) -> int:
        """How many status packets the board was asked for."""
        return sum(1 for line in self.lines()[since:] if (m := _READ.search(line)) and int(m.group(1)) == board)

    def mark(self) -> int:
        """A place in the log, for the `since` arguments."""
        return len(self.lines())

    def wait_writes(self, board: int, since: int, count: int) -> list[tuple[int, int]]:
        """The board's command packets since `since`, once `count` have been
        printed: the simulator prints them from a queue, a little after the
        library's call has returned."""
        wait_until(lambda: len(self.writes(board, since)) >= count, f"{count} writes to board {board}", log=self)
        return self.writes(board, since)

    def wait_reads(self, board: int, since: int, count: int) -> int:
        wait_until(lambda: self.reads(board, since) >= count, f"{count} reads of board {board}", log=self)
        return self.reads(board, since)

    def string(self, board: int, index: int) -> str:
        """The text of a string descriptor as the board sent it."""

        def sent():
            for line in reversed(self.lines()):
                m = _STRING.search(line)
                if m and int(m.group(1)) == board and int(m.group(2)) == index:
                    return [m.group(3)]
            return None

        return wait_until(sent, f"board {board} to send string {index}", log=self)[0]

    def language(self, board: int) -> int:
        """The first language ID of the board's descriptor 0, as it sent it."""

        def sent():
            for line in reversed(self.lines()):
                m = _LANGUAGES.search(line)
                if m and int(m.group(1)) == board:
                    return int(m.group(2), 16)
            return None

        return wait_until(sent, f"board {board} to send its language list", log=self)

    def quiet_for(self, board: int, seconds: float, within: float = 3.0) -> bool:
        """True when, within `within` s, the board goes `seconds` without a
        status request. The log lags the board a little, so lines of reads
        made before the call may still come; a board that is still polled
        never goes quiet."""
        end = time.monotonic() + within
        while True:
            before = self.reads(board)
            time.sleep(seconds)
            if self.reads(board) == before:
                return True
            if time.monotonic() > end:
                return False

    def stop(self) -> None:
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        if self.process.stdin:
            self.process.stdin.close()
        self._log.close()
