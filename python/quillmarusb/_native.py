"""The loaded library, shared by every module of the package."""

from pathlib import Path

from ._library import load

lib = load(Path(__file__).resolve().parent)
