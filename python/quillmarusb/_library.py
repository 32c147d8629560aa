"""Finding libqmusb.so and declaring its functions for ctypes."""

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from pathlib import Path

ENV_VAR = "QUILLMARUSB_LIBRARY"
_NAME = "qmusb"
_SONAME = "libqmusb.so.1"
_LINK = "libqmusb.so"

_int = ctypes.c_int
_uint = ctypes.c_uint
_u16 = ctypes.c_uint16
_u32 = ctypes.c_uint32
_size = ctypes.c_size_t
_handle = ctypes.c_void_p
_pointer = ctypes.c_void_p


class State(ctypes.Structure):
    """struct qmusb_state."""

    _fields_ = [
        ("input", ctypes.c_uint16),
        ("output", ctypes.c_uint16),
        ("enable", ctypes.c_uint16),
        ("id", ctypes.c_uint8),
        ("time_ns", ctypes.c_uint64),
    ]


class Event(ctypes.Structure):
    """struct qmusb_event."""

    _fields_ = [
        ("kind", ctypes.c_uint32),
        ("line", ctypes.c_uint32),
        ("input", ctypes.c_uint16),
        ("error", ctypes.c_int32),
        ("before_ns", ctypes.c_uint64),
        ("after_ns", ctypes.c_uint64),
        ("seqno", ctypes.c_uint64),
        ("line_seqno", ctypes.c_uint64),
        ("lost", ctypes.c_uint32),
    ]


class HotplugEvent(ctypes.Structure):
    """struct qmusb_hotplug_event."""

    _fields_ = [
        ("kind", ctypes.c_uint32),
        ("number", ctypes.c_int32),
        ("time_ns", ctypes.c_uint64),
    ]


class Claim(ctypes.Structure):
    """struct qmusb_claim."""

    _fields_ = [
        ("lease_ms", ctypes.c_uint32),
        ("keep_ms", ctypes.c_uint32),
        ("safe_output", ctypes.c_uint16),
        ("safe_enable", ctypes.c_uint16),
        ("wait_ms", ctypes.c_uint32),
    ]


class Holder(ctypes.Structure):
    """struct qmusb_holder."""

    _fields_ = [
        ("held", ctypes.c_uint32),
        ("mine", ctypes.c_uint32),
        ("kept", ctypes.c_uint32),
        ("pid", ctypes.c_uint32),
        ("uid", ctypes.c_uint32),
        ("lease_ms", ctypes.c_uint32),
        ("left_ms", ctypes.c_uint32),
        ("waiting", ctypes.c_uint32),
        ("who", ctypes.c_char * 128),
    ]


class BenchAddress(ctypes.Structure):
    """struct qmusb_bench_address."""

    _fields_ = [
        ("number", ctypes.c_int32),
        ("id", ctypes.c_int32),
        ("host", ctypes.c_char_p),
    ]


class BenchLine(ctypes.Structure):
    """struct qmusb_bench_line."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("port", ctypes.c_uint32),
        ("line", ctypes.c_uint32),
        ("active_low", ctypes.c_uint32),
    ]


class BenchRule(ctypes.Structure):
    """struct qmusb_bench_rule."""

    _fields_ = [
        ("input", BenchLine),
        ("kind", ctypes.c_uint32),
        ("output", BenchLine),
        ("invert", ctypes.c_uint32),
        ("rise_ns", ctypes.c_uint64),
        ("fall_ns", ctypes.c_uint64),
        ("level", ctypes.c_uint32),
    ]


_text = ctypes.c_char_p
_u16p = ctypes.POINTER(_u16)

# name: (result, argument types), exactly as qmusb.h declares them, so no
# caller's upper bits reach a board.
SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "qmusb_strerror": (ctypes.c_char_p, [_int]),
    "qmusb_last_error_message": (ctypes.c_char_p, []),
    "qmusb_open": (_int, [_int, _uint, ctypes.POINTER(_handle)]),
    "qmusb_open_id": (_int, [_uint, _uint, ctypes.POINTER(_handle)]),
    "qmusb_claim_init": (None, [ctypes.POINTER(Claim)]),
    "qmusb_open_claim": (_int, [_int, _uint, ctypes.POINTER(Claim), ctypes.POINTER(_handle)]),
    "qmusb_open_id_claim": (_int, [_uint, _uint, ctypes.POINTER(Claim), ctypes.POINTER(_handle)]),
    "qmusb_set_claim": (_int, [_handle, ctypes.POINTER(Claim)]),
    "qmusb_claim_holder": (_int, [_handle, ctypes.POINTER(Holder)]),
    "qmusb_close": (_int, [_handle]),
    "qmusb_board_number": (_int, [_handle]),
    "qmusb_read": (_int, [_handle, ctypes.POINTER(State)]),
    "qmusb_write": (_int, [_handle, _u16, _u16]),
    "qmusb_update_outputs": (_int, [_handle, _u16, _u16]),
    "qmusb_set_pace_us": (_int, [_handle, _u32]),
    "qmusb_get_descriptor": (_int, [_handle, _uint, _u16, _pointer, _size]),
    "qmusb_get_string": (_int, [_handle, _uint, _u16, ctypes.c_char_p, _size]),
    "qmusb_get_languages": (_int, [_handle, ctypes.POINTER(_u16), _size]),
    "qmusb_set_event_queue": (_int, [_handle, _size]),
    "qmusb_watch": (_int, [_handle, _u16, _uint, _u32]),
    "qmusb_unwatch": (_int, [_handle]),
    "qmusb_read_events": (_int, [_handle, ctypes.POINTER(Event), _size, _int]),
    "qmusb_event_fd": (_int, [_handle]),
    "qmusb_list": (_int, [ctypes.POINTER(_int), _size]),
    "qmusb_device_directory": (_int, [ctypes.c_char_p, _size]),
    "qmusb_monitor_open": (_int, [ctypes.POINTER(_handle)]),
    "qmusb_monitor_fd": (_int, [_handle]),
    "qmusb_monitor_read": (_int, [_handle, ctypes.POINTER(HotplugEvent), _size, _int]),
    "qmusb_monitor_close": (None, [_handle]),
    "qmusb_version": (ctypes.c_char_p, []),
    "qmusb_bench_load": (_int, [_text, ctypes.POINTER(_handle)]),
    "qmusb_bench_free": (None, [_handle]),
    "qmusb_bench_path": (_text, [_handle]),
    "qmusb_bench_board_count": (_int, [_handle]),
    "qmusb_bench_board_name": (_text, [_handle, _int]),
    "qmusb_bench_board_address": (_int, [_handle, _text, ctypes.POINTER(BenchAddress)]),
    "qmusb_bench_line_count": (_int, [_handle, _text]),
    "qmusb_bench_line_at": (_int, [_handle, _text, _int, ctypes.POINTER(BenchLine)]),
    "qmusb_bench_safe": (_int, [_handle, _text, _u16p, _u16p]),
    "qmusb_bench_rule_count": (_int, [_handle, _text]),
    "qmusb_bench_rule_at": (_int, [_handle, _text, _int, ctypes.POINTER(BenchRule)]),
    "qmusb_bench_open": (_int, [_handle, _text, _uint, ctypes.POINTER(_handle)]),
    "qmusb_bench_open_claim": (_int, [_handle, _text, _uint, ctypes.POINTER(Claim), ctypes.POINTER(_handle)]),
    "qmusb_bench_open_at": (_int, [_handle, _text, _int, _uint, ctypes.POINTER(Claim), ctypes.POINTER(_handle)]),
    "qmusb_bench_output_bits": (
        _int,
        [_handle, _text, ctypes.POINTER(_text), ctypes.POINTER(_int), _size, _u16p, _u16p],
    ),
}


def _installed_candidates() -> list[Path]:
    """Where the library is installed for the usual prefixes.

    A virtual environment's own prefix comes first (a library installed
    with `--prefix "$VIRTUAL_ENV"`), then CMake's default /usr/local, then
    the system's /usr (the Debian package). They are looked at directly
    because `cmake --install` does not refresh the dynamic linker's cache
    that find_library reads.
    """
    multiarch = sysconfig.get_config_var("MULTIARCH")
    libdirs = ["lib"] + ([f"lib/{multiarch}"] if multiarch else []) + ["lib64"]
    prefixes = [sys.prefix] if sys.prefix != sys.base_prefix else []
    prefixes += ["/usr/local", "/usr"]
    return [Path(p, d, _SONAME) for p in prefixes for d in libdirs]


def _checkout_candidate(package_dir: Path) -> Path | None:
    """The build tree's library when the package runs from a source checkout."""
    root = package_dir.parent.parent
    if package_dir.parent.name != "python":
        return None
    if not (root / "libqmusb" / "include" / "qmusb.h").is_file():
        return None
    return root / "build" / "lib" / _LINK


def _declare(library: ctypes.CDLL, where: str, error: type[ImportError]) -> ctypes.CDLL:
    for name, (result, arguments) in SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise error(f"quillmarusb: {where} is not the libqmusb library: it has no {name}") from None
        function.restype = result
        function.argtypes = arguments
    return library


def _how_to_point() -> str:
    return (
        "Install the library (the Debian package libqmusb1, or cmake --install build), "
        f"or set {ENV_VAR} to the path of {_LINK}, for example "
        f"{ENV_VAR}=$PWD/build/lib/{_LINK}."
    )


def load(package_dir: Path, error: type[ImportError] = ImportError) -> ctypes.CDLL:
    """Loads the library: from $QUILLMARUSB_LIBRARY when set, otherwise the
    installed library, otherwise the build tree of a source checkout.

    Raises `error` (an ImportError) listing every place looked at and why
    it failed.
    """
    chosen = os.environ.get(ENV_VAR, "")
    if chosen:
        # An explicit choice that fails is an error, never a reason to load
        # some other copy of the library.
        try:
            return _declare(ctypes.CDLL(chosen), f"{ENV_VAR}={chosen}", error)
        except OSError as failure:
            raise error(
                f"quillmarusb: cannot load {ENV_VAR}={chosen}: {failure}. "
                f"Set {ENV_VAR} to the path of {_LINK}, or unset it to use the installed library."
            ) from None

    looked: list[str] = [f"{ENV_VAR}: not set"]
    found = ctypes.util.find_library(_NAME)
    if found:
        try:
            return _declare(ctypes.CDLL(found), found, error)
        except OSError as failure:
            looked.append(f"find_library({_NAME!r}) gave {found}: {failure}")
    else:
        looked.append(f"find_library({_NAME!r}): not in the dynamic linker's cache")

    candidates = _installed_candidates()
    checkout = _checkout_candidate(package_dir)
    if checkout is not None:
        candidates.append(checkout)
    for path in candidates:
        if not path.is_file():
            looked.append(f"{path}: no such file")
            continue
        try:
            return _declare(ctypes.CDLL(str(path)), str(path), error)
        except OSError as failure:
            looked.append(f"{path}: {failure}")
    if checkout is None:
        looked.append("build tree: the package does not run from a source checkout")

    raise error(
        "quillmarusb: cannot find the libqmusb library. Looked at:\n  "
        + "\n  ".join(looked)
        + "\n"
        + _how_to_point()
    )
