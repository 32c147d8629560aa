"""The package's version, kept equal to the C library's project version."""

__version__ = "1.0.0"
