"""Every property and lifecycle step against what the virtual board saw."""

import os
import re
import subprocess
import sys
import threading

import pytest

import quillmarusb
from simulators import wait_until, words


def test_open_resets_the_board_and_close_clears_it(sim):
    since = sim.mark()
    board = quillmarusb.open(0)
    assert words(sim.wait_writes(0, 1, since)) == [(0x0000, 0xFFFF)]
    board.output_enable = 0x00FF
    board.output = 0x1234
    assert sim.status()[0].output == 0x1234
    since = sim.mark()
    board.close()
    assert board.closed
    assert words(sim.wait_writes(0, 1, since)) == [(0x0000, 0x0000)]
    assert (sim.status()[0].output, sim.status()[0].enable) == (0, 0)
    board.close()  # a second close does nothing
    with quillmarusb.open(1):
        pass
    sim.wait_writes(1, 2, since)
    assert words(sim.writes(0, since)) == [(0x0000, 0x0000)]


def test_writes_reach_the_board_whole(board, sim):
    since = sim.mark()
    board.output_enable = 0x00FF
    board.output = 0x1234
    assert words(sim.wait_writes(0, 2, since)) == [(0x0000, 0x00FF), (0x1234, 0x00FF)]
    status = sim.status()[0]
    assert (status.output, status.enable) == (0x1234, 0x00FF)
    board.output = 0xFFFF
    board.output_enable = 0x0000
    status = sim.status()[0]
    assert (status.output, status.enable) == (0xFFFF, 0x0000)
    since = sim.mark()
    board.outputs[15] = False
    board.outputs[1] = False
    assert words(sim.wait_writes(0, 2, since)) == [(0x7FFF, 0x0000), (0x7FFD, 0x0000)]


def test_reads_ask_the_board(board, sim):
    board.output_enable = 0x0F0F
    board.output = 0xA55A
    sim.set_inputs(0, 0xBEEF)
    for prop, expected in [("output", 0xA55A), ("output_enable", 0x0F0F), ("input", 0xBEEF), ("id", 0x5A)]:
        since = sim.mark()
        assert getattr(board, prop) == expected, prop
        assert len(sim.wait_reads(0, 1, since)) == 1, prop


def test_id_is_unsigned(sim):
    with quillmarusb.open(1) as board:
        assert board.id == 200


def test_loopback_wiring_feeds_enabled_outputs_back(make_sim):
    make_sim(boards=1)
    with quillmarusb.open(0) as board:
        board.output_enable = 0x0F0F
        board.output = 0xFFFF
        assert board.input == 0x0F0F


def _sent(sim, board, index):
    """The last whole string descriptor `index` that `board` sent."""
    return [r for r in sim.requests(board) if r.kind == "string" and r.index == index
            and (r.text is not None or r.languages is not None)][-1]


def test_strings_are_what_the_board_sent(board, sim):
    assert board.vendor == _sent(sim, 0, 1).text == "Quillmar"
    assert board.product == _sent(sim, 0, 2).text == "Quillmar-Usb"
    # Descriptor 0 is the language list; the library keeps each unit's low byte.
    assert board.version == chr(_sent(sim, 0, 0).languages[0] & 0xFF)


def test_context_manager_closes_on_error(sim):
    with pytest.raises(KeyError):
        with quillmarusb.open(0) as board:
            board.output = 0x0001
            raise KeyError("x")
    assert board.closed
    assert (sim.status()[0].output, sim.status()[0].enable) == (0, 0)


def test_one_board_per_slot(sim):
    with quillmarusb.open(0) as board:
        with pytest.raises(quillmarusb.BoardBusy) as busy:
            quillmarusb.open(0)
        assert busy.value.board == 0 and "already open" in str(busy.value)
        assert isinstance(busy.value, OSError) and isinstance(busy.value, quillmarusb.Error)
        with quillmarusb.open(0, observe=True) as observer:  # looking is always allowed
            assert observer.read().enable == 0xFFFF
        assert not board.closed
    with quillmarusb.open(0) as again:
        assert again is not board


def test_concurrent_opens_of_one_slot_give_one_board(sim):
    results = []
    barrier = threading.Barrier(8)

    def opener():
        barrier.wait()
        try:
            results.append(quillmarusb.open(1))
        except quillmarusb.BoardBusy as error:
            results.append(error)

    threads = [threading.Thread(target=opener) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    boards = [r for r in results if isinstance(r, quillmarusb.Board)]
    assert len(boards) == 1 and len(results) == 8
    boards[0].close()


def test_open_by_id_and_the_first_board(sim):
    with quillmarusb.open(id=200) as board:
        assert board.number == 1 and board.id == 200
    with quillmarusb.open() as board:
        assert board.number == 0
    with pytest.raises(quillmarusb.InvalidArgument, match="not both"):
        quillmarusb.open(0, id=200)
    with pytest.raises(quillmarusb.InvalidArgument, match="board ID 256"):
        quillmarusb.open(id=256)


def test_read_is_one_snapshot(board, sim):
    board.write(0x00A5, 0x00FF)
    sim.set_inputs(0, 0x1234)
    since = sim.mark()
    state = board.read()
    assert state == (0x1234, 0x00A5, 0x00FF, 0x5A, state.time_ns)
    assert (state.input, state.output, state.enable, state.id) == (0x1234, 0x00A5, 0x00FF, 0x5A)
    assert len(sim.wait_reads(0, 1, since)) == 1
    assert board.inputs[2] and not board.inputs[0] and len(board.inputs) == 16
    assert [n for n, level in enumerate(board.outputs) if level] == [0, 2, 5, 7]


def test_observe_sends_nothing_that_changes_the_board(sim):
    with quillmarusb.open(0) as driver:
        since = sim.mark()
        driver.write(0x0042, 0x00FF)
        sim.wait_writes(0, 1, since)
        since = sim.mark()
        with quillmarusb.open(0, observe=True) as observer:
            assert observer.observe and observer.output == 0x0042
            with pytest.raises(quillmarusb.ObserveOnly) as refused:
                observer.outputs[1] = True
            assert isinstance(refused.value, PermissionError)
        assert words(sim.writes(0, since)) == []
        assert (sim.status()[0].output, sim.status()[0].enable) == (0x0042, 0x00FF)


def test_threads_setting_different_lines_never_undo_each_other(board, sim):
    def setter(line):
        for _ in range(5):
            board.outputs[line] = True
            board.outputs[line] = False
        board.outputs[line] = True

    threads = [threading.Thread(target=setter, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert board.output == 0x00FF and sim.status()[0].output == 0x00FF


def test_device_directory_without_runtime_dir(monkeypatch):
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    assert str(quillmarusb.device_directory()) == f"/tmp/ezusb-{os.getuid()}"
    monkeypatch.setenv("XDG_RUNTIME_DIR", "")
    assert str(quillmarusb.device_directory()) == f"/tmp/ezusb-{os.getuid()}"


def test_device_directory_is_the_librarys(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    assert quillmarusb.device_directory() == tmp_path / "ezusb"
    # A path longer than the first room still comes whole.
    deep = tmp_path / ("d" * 200) / ("e" * 200)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(deep))
    assert quillmarusb.device_directory() == deep / "ezusb"


def test_find_and_boards(sim):
    with pytest.deprecated_call():
        assert quillmarusb.find() == 2
    assert quillmarusb.boards() == [
        quillmarusb.BoardInfo(0, 0x5A, "Quillmar", "Quillmar-Usb"),
        quillmarusb.BoardInfo(1, 200, "Quillmar", "Quillmar-Usb"),
    ]
    sim.unplug(0)
    wait_until(lambda: len(quillmarusb.boards()) == 1, "board 0 to go")
    with pytest.deprecated_call():
        assert quillmarusb.find() == 1
    assert [info.number for info in quillmarusb.boards()] == [1]


@pytest.mark.parametrize(
    "old, new",
    [
        ("Board.slot", lambda board: (board.slot, board.number)),
        ("Board.version", lambda board: (board.version, chr(board.languages[0] & 0xFF))),
        ("BoardInfo.slot", lambda board: (quillmarusb.boards()[0].slot, quillmarusb.boards()[0].number)),
        ("find()", lambda board: (quillmarusb.find(), len(quillmarusb.boards()))),
    ],
)
def test_the_1_0_names_warn_and_answer_as_the_new_ones(board, old, new):
    with pytest.warns(DeprecationWarning, match=rf"{re.escape(old)} is the 1.0 name") as warned:
        given, expected = new(board)
    assert given == expected
    # The warning points at the line that used the old name.
    assert warned[0].filename == __file__


def test_boards_leaves_every_board_as_it_is(sim):
    with quillmarusb.open(0) as board:
        board.output_enable = 0x0003
        board.output = 0x0002
        wait_until(lambda: (0x0002, 0x0003) in words(sim.writes(0)), "the write of output 0x0002 enable 0x0003")
        since = sim.mark()
        assert [info.number for info in quillmarusb.boards()] == [0, 1]
        assert quillmarusb.find() == 2
        sim.wait_reads(1, 2, since)
        assert words(sim.writes(0, since)) == [] and words(sim.writes(1, since)) == []  # observed only
        assert board.output == 0x0002 and board.output_enable == 0x0003


def test_board_cannot_be_made_directly():
    with pytest.raises(TypeError, match="quillmarusb.open"):
        quillmarusb.Board(0)


def test_threads_share_a_board(board, sim):
    # Each thread writes its own pattern while others read: every packet the
    # board saw carries a word that some thread wrote, never a torn one.
    patterns = [0x1111, 0x2222, 0x4444, 0x8888]
    board.output_enable = 0xFFFF
    errors = []

    def writer(word):
        try:
            for _ in range(10):
                board.output = word
                assert board.input == 0  # manual wiring: inputs stay 0
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(w,)) for w in patterns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    sim.wait_writes(0, 1 + 1 + 40)
    written = [output for output, enable in words(sim.writes(0)) if enable == 0xFFFF and output]
    assert len(written) == 40 and set(written) == set(patterns)


def test_a_forked_child_holds_no_board(board, sim):
    pid = os.fork()
    if pid == 0:
        # The child's library starts with closed slots: so does the package.
        ok = board.closed and quillmarusb.open(0, observe=True).number == 0
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    board.output = 0x0042
    assert not board.closed and sim.status()[0].output == 0x0042


EXITS = {
    "end of script": "pass",
    "unhandled Ctrl+C": "raise KeyboardInterrupt",
    "sys.exit": "sys.exit(3)",
}


@pytest.mark.parametrize("ending", EXITS.values(), ids=EXITS.keys())
def test_the_end_of_the_program_closes_its_boards(sim, ending):
    script = f"import sys, quillmarusb\nb = quillmarusb.open(0)\nb.output_enable = 0x00F0\nb.output = 0x0030\n{ending}\n"
    since = sim.mark()
    subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60)
    assert words(sim.wait_writes(0, 4, since))[3:4] == [(0x0000, 0x0000)]
    assert (sim.status()[0].output, sim.status()[0].enable) == (0, 0)
