"""Edge events, asyncio and the monitor against the control mode."""

import asyncio
import os
import selectors
import time

import pytest

import quillmarusb
from simulators import quiet_for

QUIET = 0.3  # seconds without a status request that show polling has stopped


def native_threads():
    """Threads of this process, the library's own included."""
    return len(os.listdir("/proc/self/task"))


def test_events_carry_edge_bracket_and_numbers(board, sim):
    with board.events(mask=0x0011, timeout=2) as stream:
        time.sleep(0.05)  # the watch's first poll sets the levels
        sent = time.monotonic_ns()
        sim.set_inputs(0, 0x0001)
        answered = time.monotonic_ns()
        first = next(stream)
        sim.set_inputs(0, 0x0013)  # line 1 is outside the mask
        rest = [next(stream)]
        sim.set_inputs(0, 0x0002)
        rest += [next(stream), next(stream)]
    assert (first.line, first.edge, first.input, first.level) == (0, "rising", 0x0001, True)
    # The change lies between the two polls, and they around the command.
    assert first.before_ns <= answered and first.after_ns >= sent and first.before_ns < first.after_ns
    assert (rest[0].line, rest[0].edge) == (4, "rising")
    assert {(e.line, e.edge) for e in rest[1:]} == {(0, "falling"), (4, "falling")}  # one poll saw both
    events = [first, *rest]
    assert [e.seqno for e in events] == [1, 2, 3, 4] and all(e.lost == 0 for e in events)
    assert sorted(e.line_seqno for e in events if e.line == 0) == [1, 2]
    assert quiet_for(sim, 0, QUIET)  # closing the stream stopped the watch


def test_edges_filter_and_debounce(board, sim):
    with board.events(mask=0x0001, edges="falling", debounce=0.2, timeout=0.6) as stream:
        time.sleep(0.05)
        sim.set_inputs(0, 0x0001)
        time.sleep(0.3)  # held: a level, but rising is not watched
        sim.set_inputs(0, 0x0000)
        sim.set_inputs(0, 0x0001)  # back within the debounce: no edge at all
        assert list(stream) == []
        sim.set_inputs(0, 0x0000)
        started = time.monotonic()
        event = next(iter(stream.read(2)))
        assert (event.line, event.edge) == (0, "falling")
        assert time.monotonic() - started >= 0.15


def test_the_stream_descriptor_fits_a_selector(board, sim):
    with board.events(mask=0x0008) as stream:
        assert board.fileno() == stream.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(stream, selectors.EVENT_READ)
            assert selector.select(0.2) == []
            sim.set_inputs(0, 0x0008)
            assert selector.select(5)
        assert [e.line for e in stream.read()] == [3]
    with pytest.raises(quillmarusb.Error, match="no event stream"):
        board.fileno()


def test_a_board_that_goes_ends_the_stream_with_its_error(board, sim):
    with board.events(timeout=5) as stream:
        time.sleep(0.05)
        sim.set_inputs(0, 0x0001)
        assert next(stream).line == 0
        with pytest.raises(quillmarusb.Error):
            quillmarusb.open(7)
        sim.unplug(0)
        # The watch's failure, not the older message of this thread.
        with pytest.raises(quillmarusb.BoardGone, match="board 0: board gone"):
            next(stream)


def test_eight_boards_in_one_loop(make_sim):
    sim = make_sim(boards=8, manual=True)
    threads_before = native_threads()

    async def first_edge(board, line):
        async for event in board.aevents(mask=1 << line):
            return board.number, event.line, event.edge

    async def main():
        boards = [quillmarusb.open(n) for n in range(8)]
        try:
            tasks = [asyncio.create_task(first_edge(b, b.number)) for b in boards]
            await asyncio.sleep(0.1)
            for n in range(8):
                sim.set_inputs(n, 1 << n)
            return sorted(await asyncio.wait_for(asyncio.gather(*tasks), 10))
        finally:
            for b in boards:
                b.close()

    assert asyncio.run(main()) == [(n, n, "rising") for n in range(8)]
    assert native_threads() == threads_before
    assert all(quiet_for(sim, n, QUIET) for n in range(8))


def test_a_cancelled_wait_leaves_no_thread_and_the_board_unwatched(board, sim):
    threads_before = native_threads()

    async def main():
        waiting = asyncio.create_task(board.wait_for(0x0001))
        await asyncio.sleep(0.2)
        polling = native_threads()
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        return polling

    assert asyncio.run(main()) > threads_before  # the library's poll thread ran
    assert native_threads() == threads_before
    assert quiet_for(sim, 0, QUIET)
    # Nothing is left armed: a new stream may start at once.
    with board.events() as stream:
        assert stream.read() == []


def test_leaving_an_async_for_stops_its_watch_at_once(board, sim):
    async def main():
        loop = asyncio.get_running_loop()
        loop.call_later(0.1, sim.set_inputs, 0, 0x0001)
        async for event in board.aevents(mask=0x0001):
            break
        # No loop turn between: the Board may be watched again right away.
        loop.call_later(0.1, sim.set_inputs, 0, 0x0003)
        return event, await board.wait_for(0x0002, timeout=5)

    first, second = asyncio.run(main())
    assert (first.line, second.line) == (0, 1)


def test_wait_for_gives_the_edge_or_none(board, sim):
    async def main():
        assert await board.wait_for(0x0004, timeout=0.2) is None
        loop = asyncio.get_running_loop()
        loop.call_later(0.1, sim.set_inputs, 0, 0x0004)
        return await board.wait_for(0x0004, timeout=5)

    event = asyncio.run(main())
    assert (event.line, event.edge) == (2, "rising")


def test_the_monitor_sees_boards_arrive_and_leave(sim):
    with quillmarusb.monitor(timeout=5) as boards:
        assert [next(boards)[:2], next(boards)[:2]] == [("arrived", 0), ("arrived", 1)]
        sim.unplug(1)
        left = next(boards)
        sim.plug(1)
        arrived = next(boards)
    assert (left.kind, left.number, arrived.kind, arrived.number) == ("left", 1, "arrived", 1)


def test_the_monitor_in_a_loop(sim):

    async def main():
        seen = []
        async for event in quillmarusb.monitor():
            seen.append((event.kind, event.number))
            if len(seen) == 2:
                sim.unplug(0)
            if len(seen) == 3:
                return seen

    assert asyncio.run(asyncio.wait_for(main(), 10)) == [("arrived", 0), ("arrived", 1), ("left", 0)]


def test_a_monitor_dropped_unclosed_gives_back_its_descriptors(runtime):
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(10):
        for _ in quillmarusb.monitor(timeout=0):  # ends by its time-out, never closed
            pass
    assert len(os.listdir("/proc/self/fd")) == before
