"""Every failure is an Error of its own class, each from a real cause."""

import socket
import struct
import threading
import time

import pytest

import quillmarusb

MAGIC = 0x31555A45


@pytest.fixture
def fake_server(runtime):
    """A server at EzUsb-0 that answers each request with `answer(header)`."""
    directory = runtime / "ezusb"
    directory.mkdir(mode=0o700)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(directory / "EzUsb-0"))
    listener.listen()
    stop = threading.Event()

    def start(answer):
        def serve():
            listener.settimeout(0.1)
            while not stop.is_set():
                try:
                    connection, _ = listener.accept()
                except OSError:
                    continue
                with connection:
                    connection.settimeout(5)
                    try:
                        header = connection.recv(16, socket.MSG_WAITALL)
                        _, code, in_len, out_len = struct.unpack("<4I", header)
                        connection.recv(in_len, socket.MSG_WAITALL)
                        connection.sendall(answer(code, out_len))
                        connection.recv(16)
                    except OSError:
                        pass

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        return thread

    yield start
    stop.set()
    listener.close()


def _bad_magic(code, out_len):
    return struct.pack("<4I", 0xDEADBEEF, 1, 0, 0)


def _failed_request(code, out_len):
    return struct.pack("<4I", MAGIC, 0, 87, 0)


@pytest.mark.parametrize("answer, error, base", [
    (_bad_magic, quillmarusb.ProtocolError, OSError),
    (_failed_request, quillmarusb.RequestFailed, OSError),
], ids=["malformed answer", "request failed"])
def test_what_a_server_answers(fake_server, runtime, answer, error, base):
    fake_server(answer)
    with pytest.raises(error) as raised:
        quillmarusb.open(0)
    assert isinstance(raised.value, quillmarusb.Error) and isinstance(raised.value, base)
    assert raised.value.code is not None and raised.value.code < 0
    assert "board 0" in str(raised.value)


def test_no_board_names_the_number_and_the_directory(sim, runtime):
    with pytest.raises(quillmarusb.BoardNotFound) as missing:
        quillmarusb.open(5)
    error = missing.value
    assert isinstance(error, OSError) and isinstance(error, quillmarusb.Error)
    assert error.board == 5 and error.directory == str(runtime / "ezusb")
    assert "board 5" in str(error) and str(runtime / "ezusb") in str(error)
    with pytest.raises(quillmarusb.BoardNotFound, match="ID 99|99"):
        quillmarusb.open(id=99)


def test_no_server_at_all(runtime):
    with pytest.raises(quillmarusb.DirectoryError, match="does not exist"):
        quillmarusb.open(0)
    with pytest.raises(quillmarusb.BoardNotFound, match="no board is present"):
        quillmarusb.open()
    assert quillmarusb.boards() == []
    with pytest.deprecated_call():
        assert quillmarusb.find() == 0


def test_a_directory_open_to_others_is_refused(sim, runtime):
    (runtime / "ezusb").chmod(0o755)
    try:
        with pytest.raises(quillmarusb.DirectoryError) as refused:
            quillmarusb.open(0)
        assert isinstance(refused.value, OSError) and str(runtime / "ezusb") in str(refused.value)
    finally:
        (runtime / "ezusb").chmod(0o700)


def test_a_server_at_its_cap_refuses(make_sim):
    make_sim(boards=1, args=["--max-connections", "1"])
    with quillmarusb.open(0, observe=True):
        with pytest.raises(quillmarusb.BoardRefused) as refused:
            quillmarusb.open(0, observe=True)
        assert isinstance(refused.value, ConnectionRefusedError)


def test_two_boards_with_one_id_are_ambiguous(make_sim):
    make_sim(boards=2, ids="7,7")
    with pytest.raises(quillmarusb.AmbiguousId) as ambiguous:
        quillmarusb.open(id=7)
    assert isinstance(ambiguous.value, quillmarusb.BoardNotFound)


def test_an_unplugged_board_fails_every_use_until_opened_again(board, sim):
    board.output = 0x0033
    sim.unplug(0)
    for use in (lambda: board.read(), lambda: setattr(board, "output", 0x44), lambda: board.outputs[1]):
        with pytest.raises(quillmarusb.BoardGone) as gone:
            use()
        assert isinstance(gone.value, OSError) and "board 0" in str(gone.value)
    sim.plug(0)
    with pytest.raises(quillmarusb.BoardGone):
        board.output = 0x44  # stays failed, also once the board is back
    board.close()
    with quillmarusb.open(0) as again:
        again.output = 0x44
        assert sim.status()[0].output == 0x44


def test_a_board_that_does_not_answer(board, sim):
    sim.stall(0, 3000)
    started = time.monotonic()
    with pytest.raises(quillmarusb.NoAnswer) as late:
        board.read()
    assert time.monotonic() - started >= 1.9
    assert isinstance(late.value, TimeoutError)
    sim.stall(0, 0)


def test_every_class_is_an_error():
    for name in quillmarusb.__all__:
        value = getattr(quillmarusb, name)
        if isinstance(value, type) and issubclass(value, Exception):
            assert issubclass(value, quillmarusb.Error), name
    assert issubclass(quillmarusb.BoardClosed, ValueError)
    assert issubclass(quillmarusb.InvalidArgument, ValueError)
    assert issubclass(quillmarusb.LibraryNotFound, ImportError)
