"""Every Error names what the docs promise: the board, the device directory
(in the text and as .directory), and for a Board that failed, that it did."""

import errno
import os

import pytest

import quillmarusb


def _directory(runtime):
    return str(runtime / "ezusb")


def test_busy_names_the_directory(sim, runtime, board):
    with pytest.raises(quillmarusb.BoardBusy) as caught:
        quillmarusb.open(0)
    assert caught.value.directory == _directory(runtime)
    assert _directory(runtime) in str(caught.value)


def test_observe_only_names_the_directory(sim, runtime):
    with quillmarusb.open(0, observe=True) as watcher:
        with pytest.raises(quillmarusb.ObserveOnly) as caught:
            watcher.output = 1
    assert caught.value.board == 0
    assert _directory(runtime) in str(caught.value)


def test_closed_names_the_directory(sim, runtime):
    board = quillmarusb.open(0)
    board.close()
    with pytest.raises(quillmarusb.BoardClosed) as caught:
        board.read()
    assert caught.value.directory == _directory(runtime)


@pytest.mark.parametrize("use", [
    lambda b: setattr(b, "output", 0x10000),
    lambda b: b.write(0, 0x10000),
    lambda b: b.update_outputs(0x1FFFF, 0),
    lambda b: b.outputs.__setitem__(16, True),
    lambda b: b.inputs[16],
    lambda b: b.events(mask=0),
    lambda b: b.wait_for_input(0),
])
def test_a_bad_argument_to_a_board_names_it(sim, runtime, board, use):
    with pytest.raises(quillmarusb.InvalidArgument) as caught:
        use(board)
    assert caught.value.board == 0
    assert caught.value.directory == _directory(runtime)
    assert str(caught.value).startswith("board 0: ")


def test_opening_again_after_board_gone_says_the_held_board_failed(sim, board):
    sim.unplug(0)
    with pytest.raises(quillmarusb.BoardGone):
        board.output = 1
    sim.plug(0)
    with pytest.raises(quillmarusb.BoardBusy) as caught:
        quillmarusb.open(0)
    assert "that Board has failed (BoardGone" in str(caught.value)
    assert "close it" in str(caught.value)


def test_a_missing_device_directory_is_enoent(runtime, monkeypatch):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime / "nowhere"))
    with pytest.raises(quillmarusb.DirectoryError) as caught:
        quillmarusb.open(3)
    assert caught.value.errno == errno.ENOENT
    assert not os.path.exists(caught.value.directory)


def test_a_directory_open_to_others_is_eacces(runtime, monkeypatch):
    (runtime / "ezusb").mkdir(mode=0o755)
    os.chmod(runtime / "ezusb", 0o755)
    with pytest.raises(quillmarusb.DirectoryError) as caught:
        quillmarusb.open(0)
    assert caught.value.errno == errno.EACCES
