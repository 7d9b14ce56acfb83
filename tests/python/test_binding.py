"""fpxfilter.open, Picture, save and info against fpxconv's own output."""

import ctypes
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import threading
import time
import warnings

import numpy
import pytest

import fpxfilter
from conftest import FPXCONV, SAMPLE_NAMES, fpxconv_png, real_sample

SOURCES = {
    "str path": lambda p: p,
    "pathlib path": pathlib.Path,
    "bytes": lambda p: open(p, "rb").read(),
    "bytearray": lambda p: bytearray(open(p, "rb").read()),
    "memoryview": lambda p: memoryview(open(p, "rb").read()),
    "strided memoryview": lambda p: memoryview(numpy.repeat(numpy.frombuffer(open(p, "rb").read(), numpy.uint8), 2))[::2],
    "file object": lambda p: open(p, "rb"),
    "BytesIO": lambda p: io.BytesIO(open(p, "rb").read()),
}


@pytest.mark.parametrize("kind", SOURCES)
def test_every_source_gives_fpxconvs_pixels(fixtures, tmp_path, kind):
    want, _ = fpxconv_png(fixtures["rgb_jpeg"], tmp_path / "want.png")
    picture = fpxfilter.open(SOURCES[kind](fixtures["rgb_jpeg"]))
    assert (picture.width, picture.height, picture.mode) == (130, 67, "RGB")
    numpy.testing.assert_array_equal(picture.to_numpy(), want)


@pytest.mark.parametrize("name,mode", [("rgb_raw", "RGB"), ("rgb_jpeg", "RGB"), ("grey_raw", "L"),
                                       ("grey_jpeg", "L"), ("ycc_opacity_jpeg", "RGB"), ("turned", "RGB")])
def test_grey_and_colour_at_each_resolution(fixtures, tmp_path, name, mode):
    picture = fpxfilter.open(fixtures[name])
    levels = picture.resolutions
    assert levels == [(32, 16), (65, 33), (130, 67)]
    choices = ["small", "middle", "full", None] + list(range(len(levels)))
    for choice in choices:
        options = [] if choice is None else ["--resolution", str(choice)]
        want, _ = fpxconv_png(fixtures[name], tmp_path / "want.png", *options)
        got = fpxfilter.open(fixtures[name], resolution=choice)
        assert got.mode == mode
        assert got.to_numpy().shape == want.shape, choice
        numpy.testing.assert_array_equal(got.to_numpy(), want, err_msg=str(choice))
        if isinstance(choice, int):
            assert got.resolution == choice
    assert fpxfilter.open(fixtures[name], resolution="small").resolution == 0
    assert picture.resolution == len(levels) - 1
    if name == "turned":
        assert (picture.width, picture.height) == (67, 130)


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_real_samples_give_fpxconvs_png(tmp_path, name):
    path = real_sample(name)
    want, _ = fpxconv_png(path, tmp_path / "want.png")
    picture = fpxfilter.open(path)
    numpy.testing.assert_array_equal(picture.to_numpy(), want)
    assert picture.mode == ("L" if want.ndim == 2 else "RGB")
    # What the file carries, as --info --json gives it and as fpxconv's PNG holds it.
    assert picture.metadata and picture.metadata == fpxfilter.info(path)["metadata"]
    picture.save(tmp_path / "mine.png")
    assert (tmp_path / "mine.png").read_bytes() == (tmp_path / "want.png").read_bytes()


def test_to_numpy_shares_the_pictures_pixels(fixtures):
    picture = fpxfilter.open(fixtures["grey_raw"])
    array = picture.to_numpy()
    assert array.dtype == numpy.uint8 and array.shape == (67, 130)
    base = array
    while isinstance(base, numpy.ndarray):
        base = base.base
    assert base is picture.tobytes()
    assert not array.flags.writeable


ERRORS = [
    # source, options, exception, code, words in the message
    (b"", {}, fpxfilter.Error, 7, "not a compound document"),
    (b"not a FlashPix file at all" * 40, {}, fpxfilter.Error, 7, "not a compound document"),
    ("no_image", {}, fpxfilter.Error, None, ""),
    ("cut", {}, fpxfilter.Error, None, ""),
    ("rgb_raw", {"resolution": 3}, fpxfilter.Error, 14, "stores 3 resolutions; there is no index 3"),
    ("rgb_raw", {"resolution": -1}, ValueError, None, "no stored resolution"),
    ("rgb_raw", {"resolution": "huge"}, ValueError, None, "'small', 'middle', 'full'"),
    ("rgb_raw", {"resolution": 1.0}, TypeError, None, "resolution"),
    ("rgb_raw", {"threads": 0}, ValueError, None, "threads"),
    ("rgb_raw", {"threads": True}, ValueError, None, "threads"),
    (42, {}, TypeError, None, "path, bytes"),
    (io.StringIO("text"), {}, TypeError, "binary", "binary mode"),
]


@pytest.mark.parametrize("source,options,exception,code,words", ERRORS)
def test_errors(fixtures, tmp_path, source, options, exception, code, words):
    if source == "cut":
        source = open(fixtures["rgb_jpeg"], "rb").read()[:3000]
    elif isinstance(source, str):
        source = fixtures[source]
    with pytest.raises(exception) as caught:
        fpxfilter.open(source, **options)
    assert words in str(caught.value)
    if exception is fpxfilter.Error:
        assert isinstance(caught.value, ValueError)
        if code is not None:
            assert caught.value.code == code
        else:
            assert isinstance(caught.value.code, int) and caught.value.code != 0
        assert "(code %d)" % caught.value.code in str(caught.value)


def test_a_missing_path_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        fpxfilter.open(tmp_path / "absent.fpx")


def test_damaged_tiles_warn_or_with_strict_raise(fixtures, tmp_path):
    want, _ = fpxconv_png(fixtures["damaged"], tmp_path / "want.png")
    with pytest.warns(fpxfilter.DamagedTilesWarning, match="1 of 6 tiles could not be decoded"):
        picture = fpxfilter.open(fixtures["damaged"])
    assert (picture.damaged_tiles, picture.tiles) == (1, 6)
    numpy.testing.assert_array_equal(picture.to_numpy(), want)
    with pytest.raises(fpxfilter.Error, match="1 of 6 tiles") as caught:
        fpxfilter.open(fixtures["damaged"], strict=True)
    assert caught.value.code == 14
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert fpxfilter.open(fixtures["rgb_jpeg"], strict=True).damaged_tiles == 0


def _same_ids(svg):
    # cairo numbers the SVG's images per process.
    return re.sub(rb"(image|surface|pattern|clip|mask|source)(-?)\d+", rb"\1\2", svg)


def test_save_writes_what_fpxconv_writes(fixtures, tmp_path):
    for name in ("rgb_jpeg", "grey_raw", "turned"):
        picture = fpxfilter.open(fixtures[name])
        for extension in ("png", "emf", "svg"):
            mine, theirs = tmp_path / ("mine." + extension), tmp_path / ("theirs." + extension)
            picture.save(mine)
            subprocess.run([FPXCONV, "-q", fixtures[name], str(theirs)], check=True)
            assert _same_ids(mine.read_bytes()) == _same_ids(theirs.read_bytes()), (name, extension)
        picture.save(tmp_path / "named.out", format="PDF")
        assert (tmp_path / "named.out").read_bytes().startswith(b"%PDF-")
    with pytest.raises(ValueError, match="cannot write 'gif'"):
        picture.save(tmp_path / "x.gif")
    with pytest.raises(OSError):
        picture.save(tmp_path / "no" / "such" / "folder.png")
    assert not (tmp_path / "x.gif").exists()


def test_info_is_fpxconvs_json(fixtures, tmp_path, monkeypatch):
    for name in ("rgb_jpeg", "grey_raw", "damaged"):
        report = fpxfilter.info(fixtures[name])
        run = subprocess.run([FPXCONV, "--info", "--json", fixtures[name]], capture_output=True, check=True)
        assert report == json.loads(run.stdout)
        from_bytes = fpxfilter.info(open(fixtures[name], "rb").read())
        assert {k: v for k, v in from_bytes.items() if k != "file"} == \
               {k: v for k, v in report.items() if k != "file"}
    assert fpxfilter.info(fixtures["damaged"])["damagedTiles"] == 1
    # A picture's metadata is what --info --json reports of its file.
    for name in ("rgb_jpeg", "grey_raw"):
        assert fpxfilter.open(fixtures[name]).metadata == fpxfilter.info(fixtures[name])["metadata"]
    # Names that fpxconv would take for an option or for standard input.
    for odd in ("-", "--json.fpx"):
        shutil.copy(fixtures["grey_raw"], tmp_path / odd)
        monkeypatch.chdir(tmp_path)
        assert fpxfilter.info(odd)["width"] == 130
    with pytest.raises(fpxfilter.Error, match="not a compound document") as caught:
        fpxfilter.info(b"plain text")
    assert "fpxconv:" not in str(caught.value)


def _getenv(name):
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    return libc.getenv(name.encode())


def test_eight_threads_open_at_once(fixtures, tmp_path):
    names = ["rgb_raw", "rgb_jpeg", "grey_raw", "grey_jpeg", "ycc_opacity_jpeg", "turned"]
    wants = {n: fpxconv_png(fixtures[n], tmp_path / (n + ".png"))[0] for n in names}
    before = _getenv("FPX_THREADS")
    failures = []

    def work(t):
        for i in range(12):
            name = names[(t + i) % len(names)]
            # Every third import sets its thread count: it runs alone.
            threads = 1 + (t % 3) if i % 3 == 0 else None
            try:
                got = fpxfilter.open(fixtures[name], threads=threads)
                if not numpy.array_equal(got.to_numpy(), wants[name]):
                    failures.append((t, i, name))
            except Exception as error:  # noqa: BLE001 (reported below)
                failures.append((t, i, name, error))

    workers = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []
    assert _getenv("FPX_THREADS") == before


def test_the_import_lets_other_threads_run(fixtures):
    data = open(fixtures["large_uniform"], "rb").read()
    spans = []

    def work():
        start = time.perf_counter()
        spans.append(fpxfilter.open(data))
        spans.append(time.perf_counter() - start)

    def spin(seconds):
        count, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            count += 1
        return count

    rate = spin(0.05) / 0.05          # this thread's spins a second on its own
    worker = threading.Thread(target=work)
    spins = 0
    worker.start()
    while worker.is_alive():
        spins += 1
    worker.join()
    picture, seconds = spans
    # One grey value in every channel: grey, as fpxconv's PNG.
    assert picture.mode == "L" and picture.to_numpy().shape == (4096, 4096)
    assert int(picture.to_numpy()[2000, 3000]) == 140
    # Held through the import, the lock would let this thread run only for a
    # switch interval or two (5 ms each) of the import's time: a build that
    # holds it gave 0.6% of the calibrated rate, a released lock 25% to 100%
    # (23% under ThreadSanitizer on a loaded machine). 2% tells them apart.
    assert seconds > 0.05, "the import is too short to show anything"
    assert spins > rate * seconds * 0.02, (spins, rate, seconds)
