"""Finding libQuillmarUsb.so and declaring its 19 functions for ctypes."""

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from pathlib import Path

ENV_VAR = "QUILLMARUSB_LIBRARY"
_NAME = "QuillmarUsb"
_SONAME = "libQuillmarUsb.so.1"
_LINK = "libQuillmarUsb.so"

_c_int = ctypes.c_int
_c_uint16 = ctypes.c_uint16
_c_char_p = ctypes.c_char_p

# name: (result, argument types). Words travel as unsigned shorts, exactly
# as the header declares them, so no caller's upper bits can reach a board.
SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "QuillmarUsb_Initiate": (None, []),
    "QuillmarUsb_OpenDevice": (_c_int, [_c_int]),
    "QuillmarUsb_Find": (_c_int, []),
    "QuillmarUsb_Open": (_c_int, [_c_int]),
    "QuillmarUsb_Close": (_c_int, [_c_int]),
    "QuillmarUsb_CloseAll": (_c_int, []),
    "QuillmarUsb_ReadInfo": (ctypes.c_uint8, [_c_int]),
    "QuillmarUsb_ReadInput": (_c_uint16, [_c_int]),
    "QuillmarUsb_ReadOutput": (_c_uint16, [_c_int]),
    "QuillmarUsb_ReadOutputEnable": (_c_uint16, [_c_int]),
    "QuillmarUsb_WriteOutput": (None, [_c_int, _c_uint16]),
    "QuillmarUsb_WriteOutputEnable": (None, [_c_int, _c_uint16]),
    "QuillmarUsb_ClearIntrStatus": (None, [_c_int]),
    "QuillmarUsb_WriteIntrEnable": (None, [_c_int, _c_int]),
    "QuillmarUsb_WriteIntrMask": (None, [_c_int, _c_uint16]),
    "QuillmarUsb_WaitForIntr": (_c_uint16, [_c_int, ctypes.c_uint]),
    "QuillmarUsb_GetVendor": (None, [_c_int, _c_char_p]),
    "QuillmarUsb_GetDevice": (None, [_c_int, _c_char_p]),
    "QuillmarUsb_GetVersion": (None, [_c_int, _c_char_p]),
}


def _installed_candidates() -> list[Path]:
    """Where `cmake --install` puts the library for the usual prefixes.

    A virtual environment's own prefix comes first (a library installed
    with `--prefix "$VIRTUAL_ENV"`), then CMake's default /usr/local, then
    the system's /usr. They are looked at directly because `cmake --install`
    does not refresh the dynamic linker's cache that find_library reads.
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
    if not (root / "boardlib" / "include" / "QuillmarUsb.h").is_file():
        return None
    return root / "build" / "lib" / _LINK


def _declare(library: ctypes.CDLL, where: str) -> ctypes.CDLL:
    for name, (result, arguments) in SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(
                f"quillmarusb: {where} is not the QuillmarUsb library: it has no {name}"
            ) from None
        function.restype = result
        function.argtypes = arguments
    return library


def _how_to_point() -> str:
    return (
        "Install the library (cmake --install build, or the Debian package), "
        f"or set {ENV_VAR} to the path of {_LINK}, for example "
        f"{ENV_VAR}=$PWD/build/lib/{_LINK}."
    )


def load(package_dir: Path) -> ctypes.CDLL:
    """Loads the library: from $QUILLMARUSB_LIBRARY when set, otherwise the
    installed library, otherwise the build tree of a source checkout.

    Raises ImportError listing every place looked at and why it failed.
    """
    chosen = os.environ.get(ENV_VAR, "")
    if chosen:
        # An explicit choice that fails is an error, never a reason to load
        # some other copy of the library.
        try:
            return _declare(ctypes.CDLL(chosen), f"{ENV_VAR}={chosen}")
        except OSError as error:
            raise ImportError(
                f"quillmarusb: cannot load {ENV_VAR}={chosen}: {error}. "
                f"Set {ENV_VAR} to the path of {_LINK}, or unset it to use the installed library."
            ) from None

    looked: list[str] = [f"{ENV_VAR}: not set"]
    found = ctypes.util.find_library(_NAME)
    if found:
        try:
            return _declare(ctypes.CDLL(found), found)
        except OSError as error:
            looked.append(f"find_library({_NAME!r}) gave {found}: {error}")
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
            return _declare(ctypes.CDLL(str(path)), str(path))
        except OSError as error:
            looked.append(f"{path}: {error}")
    if checkout is None:
        looked.append("build tree: the package does not run from a source checkout")

    raise ImportError(
        "quillmarusb: cannot find the QuillmarUsb library. Looked at:\n  "
        + "\n  ".join(looked)
        + "\n"
        + _how_to_point()
    )
