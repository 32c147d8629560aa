"""The lines of a child process's stream, read on a thread, waited for by
content: what a program the tests start prints."""

import re
import threading
import time

# Generous: a loaded machine is slow, and these only bound a hang.
LIMIT = 20


class Lines:
    """Lines of a child's stream (read on a thread) or appended by the
    harness, waited for by content."""

    def __init__(self, stream=None):
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = None
        if stream is not None:
            self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
            self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.append(line.rstrip("\n"))
        self.close()

    def append(self, line):
        with self._cond:
            self.lines.append(line)
            self._cond.notify_all()

    def close(self):
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.lines)

    def since(self, mark):
        with self._cond:
            return list(self.lines[mark:])

    def wait(self, found, what, limit=LIMIT):
        """What `found()` gives once it is true; it is asked again after each
        line. Fails after `limit` s, or when the stream ends first."""
        deadline = time.monotonic() + limit
        with self._cond:
            while True:
                value = found()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError("no %s; got:\n%s" % (what, "\n".join(self.lines)))
                self._cond.wait(left)

    def wait_for(self, pattern, since=0, limit=LIMIT):
        """The first line from index `since` that matches `pattern`."""
        regex = re.compile(pattern)

        def line():
            return next((l for l in self.lines[since:] if regex.search(l)), None)

        return self.wait(line, "line matching %r" % pattern, limit)

    def join(self):
        if self._thread is not None:
            self._thread.join(LIMIT)
