"""FlashPix (.fpx) images through the FlashPix import filter.

open() imports a file (a path, bytes or a binary file object) and gives a
Picture: its size, mode, pixels as a NumPy array and save() through fpxconv's
writers. info() gives fpxconv's --info --json report as a dict. Errors raise
fpxfilter.Error. The import runs without the interpreter's lock, so threads
may open files at once.
"""

import builtins
import json
import os
import re
import shutil
import subprocess
import warnings

from . import _fpxfilter

__all__ = ["Error", "DamagedTilesWarning", "Picture", "open", "info", "register_pillow"]


class Error(ValueError):
    """A file the filter cannot import. `code` is the filter's result code
    (None when the refusal has no code of its own)."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


class DamagedTilesWarning(UserWarning):
    """Some tiles could not be decoded and show mid-grey."""


_CHOICES = {"small": 0, "smallest": 0, "middle": 1, "full": 2}
_FORMATS = {"png": 0, "pdf": 1, "svg": 2, "emf": 3}


def _read_source(source):
    """The whole file as a bytes-like object, and the path when one was given."""
    if isinstance(source, (str, os.PathLike)):
        with builtins.open(source, "rb") as f:
            return f.read(), os.fspath(source)
    if isinstance(source, (bytes, bytearray)):
        return source, None
    if isinstance(source, memoryview):
        return (source if source.contiguous else source.tobytes()), None
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("fpxfilter: source must be a path, bytes, a memoryview or a binary file object, not "
                        + type(source).__name__)
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("fpxfilter: the file object must be opened in binary mode")
    return data, None


def _choice(resolution):
    """The filter's resolution choice for `resolution` (-1: its default); an
    index past the stored ones is refused by the import."""
    if resolution is None:
        return -1
    if isinstance(resolution, str):
        if resolution not in _CHOICES:
            raise ValueError("fpxfilter: resolution must be 'small', 'middle', 'full' or a stored index, not %r"
                             % resolution)
        return _CHOICES[resolution]
    if isinstance(resolution, bool) or not isinstance(resolution, int):
        raise TypeError("fpxfilter: resolution must be a string or an int")
    if resolution < 0 or resolution > 999:
        raise ValueError("fpxfilter: there is no stored resolution %d" % resolution)
    return _fpxfilter.STORED_RESOLUTION + resolution


def _failure(result):
    words = result["failure"] or result["words"]
    return Error("fpxfilter: %s (code %d)" % (words, result["code"]), result["code"])


class Picture:
    """One imported picture.

    width, height: its size in pixels; mode: "RGB" or "L" (grey, exactly
    when fpxconv writes a grey PNG); resolutions: the stored (width, height)
    pairs, smallest first; resolution: the index of the one imported (None
    when the file's sizes could not be read); damaged_tiles: tiles that could
    not be decoded (shown mid-grey); tiles: the tiles of the imported
    resolution when some are damaged, else 0; metadata: a dict (empty for
    now).
    """

    __slots__ = ("width", "height", "mode", "resolutions", "resolution", "damaged_tiles", "tiles", "metadata",
                 "_pixels", "_emf")

    def __init__(self, result):
        self.width = result["width"]
        self.height = result["height"]
        self.mode = "L" if result["grey"] else "RGB"
        self.resolutions = [tuple(r) for r in result["resolutions"]]
        self.resolution = result["level"] if result["level"] >= 0 else None
        self.damaged_tiles = result["damaged_tiles"]
        self.tiles = result["tiles"]
        self.metadata = {}
        self._pixels = result["pixels"]
        self._emf = result["emf"]

    def __repr__(self):
        return "<fpxfilter.Picture %dx%d %s>" % (self.width, self.height, self.mode)

    def tobytes(self):
        """The pixels, rows top first, 3 bytes (RGB) or 1 (L) a pixel."""
        return self._pixels

    def to_numpy(self):
        """A read-only uint8 array of shape (height, width, 3) or (height,
        width) over the picture's own pixels (no copy)."""
        import numpy
        array = numpy.frombuffer(self._pixels, dtype=numpy.uint8)
        if self.mode == "L":
            return array.reshape(self.height, self.width)
        return array.reshape(self.height, self.width, 3)

    def save(self, path, format=None):
        """Writes the picture as fpxconv writes it: "png", "pdf", "svg" or
        "emf" (the metafile itself), by default from the name's extension.
        Nothing is left under the name on failure (OSError)."""
        if format is None:
            format = os.path.splitext(os.fspath(path))[1].lstrip(".")
        key = str(format).lower()
        if key not in _FORMATS:
            raise ValueError("fpxfilter: cannot write %r; formats: png, pdf, svg, emf" % format)
        _fpxfilter._write(self._emf, _FORMATS[key], path)


def open(source, resolution=None, threads=None, strict=False):
    """Imports a FlashPix file: `source` a path, bytes, memoryview or binary
    file object. `resolution`: "small", "middle", "full" (the default) or
    the index of a stored resolution (0 the smallest). `threads`: the tile
    decoding threads of this import (None: the filter's default, FPX_THREADS
    or one per core), the import's own option. Damaged tiles give a
    DamagedTilesWarning, or with strict an Error. Raises Error for a file
    the filter refuses."""
    data, _ = _read_source(source)
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 1):
        raise ValueError("fpxfilter: threads must be a positive int or None")
    result = _fpxfilter._import(data, _choice(resolution), threads or 0)
    if result["code"] != 0:
        raise _failure(result)
    picture = Picture(result)
    if picture.damaged_tiles:
        text = "fpxfilter: %d of %d tiles could not be decoded and show mid-grey" % (picture.damaged_tiles,
                                                                                   picture.tiles)
        if strict:
            raise Error(text, 14)
        warnings.warn(text, DamagedTilesWarning, stacklevel=2)
    return picture


def _fpxconv():
    """fpxconv where the install put it relative to the filter library this
    package runs with (a staged or moved tree too), beside it as in the
    build tree, where the install was to put it, else on PATH."""
    library = _fpxfilter._library_path()
    candidates = []
    if library:
        folder = os.path.dirname(os.path.realpath(library))   # may be named through a run path with ..
        candidates.append(os.path.normpath(os.path.join(folder, _fpxfilter.FPXCONV_FROM_LIBRARY)))
        candidates.append(os.path.join(os.path.dirname(folder), "bin", "fpxconv"))
    candidates.append(_fpxfilter.FPXCONV)
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    found = shutil.which("fpxconv")
    if not found:
        raise Error("fpxfilter: fpxconv, which gives the report, is not installed")
    return found


_CODE_TAIL = re.compile(r" \(code (-?\d+)\)$")


def info(source):
    """fpxconv --info --json for the file, as a dict. Raises Error when the
    file is refused (its message fpxconv's, its code the filter's)."""
    data, path = _read_source(source)
    # A path made absolute cannot be taken for an option or for standard input ("-").
    command = [_fpxconv(), "--info", "--json", "--verbose", os.path.abspath(path) if path is not None else "-"]
    run = subprocess.run(command, input=None if path is not None else bytes(data), capture_output=True)
    text = run.stdout.decode("utf-8", "replace").strip()
    try:
        report = json.loads(text) if text else None
    except ValueError:
        report = None
    if report is None:
        raise Error("fpxfilter: no report: " + run.stderr.decode("utf-8", "replace").strip())
    if "error" in report:
        message = report["error"]
        match = _CODE_TAIL.search(message)
        code = int(match.group(1)) if match else None
        raise Error("fpxfilter: " + _CODE_TAIL.sub("", message), code)
    return report


def register_pillow():
    """Makes PIL.Image.open read FlashPix ("FPX") through this filter."""
    from . import pillow
    pillow.register()
