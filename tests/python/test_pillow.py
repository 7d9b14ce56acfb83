"""The Pillow opener: PIL.Image.open reads FlashPix through the filter, in
place of Pillow's own reader, whatever the order of registration and Pillow's
plugin scan."""

import os
import subprocess
import sys
import textwrap
import warnings

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import fpxfilter
import fpxfilter.pillow
from conftest import SAMPLE_NAMES, fpxconv_png, real_sample


def test_registered_for_the_format_extension_and_type():
    Image.init()
    assert Image.OPEN["FPX"][0] is fpxfilter.pillow.FpxFilterImageFile
    assert Image.EXTENSION[".fpx"] == "FPX"
    assert Image.MIME["FPX"] == "image/x-fpx"
    assert sys.modules["PIL.FpxImagePlugin"] is None


# Each order in a fresh interpreter: Pillow's own reader is blocked first, as
# in every test here; the opener must win either way, and Pillow's module
# must never have been loaded.
ORDERS = {
    "register, then Pillow's scan": "fpxfilter.register_pillow(); Image.init()",
    "Pillow's scan, then register": "Image.init(); fpxfilter.register_pillow()",
    "import as a plugin, then open": "import fpxfilter.pillow",
    "register twice around the scan": "fpxfilter.register_pillow(); Image.init(); fpxfilter.register_pillow()",
}


@pytest.mark.parametrize("order", ORDERS)
def test_the_order_of_registration_and_scan_does_not_matter(fixtures, order):
    script = textwrap.dedent("""
        import sys
        sys.modules["PIL.FpxImagePlugin"] = None
        from PIL import Image
        import fpxfilter
        {steps}
        with Image.open(sys.argv[1]) as im:
            im.load()
            assert im.format == "FPX", im.format
            assert type(im).__module__ == "fpxfilter.pillow", type(im)
        assert Image.OPEN["FPX"][0].__module__ == "fpxfilter.pillow"
        assert sys.modules["PIL.FpxImagePlugin"] is None
        print("ok")
    """).format(steps=ORDERS[order])
    run = subprocess.run([sys.executable, "-c", script, fixtures["rgb_jpeg"]], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr


@pytest.mark.parametrize("name", ["rgb_raw", "rgb_jpeg", "grey_raw", "grey_jpeg", "ycc_opacity_jpeg", "turned"])
def test_load_gives_fpxconvs_png_pixels(fixtures, tmp_path, name):
    want, _ = fpxconv_png(fixtures[name], tmp_path / "want.png")
    with Image.open(fixtures[name]) as im:
        assert im.format == "FPX" and im.size == (want.shape[1], want.shape[0])
        assert im.mode == ("L" if want.ndim == 2 else "RGB")
        im.load()
        assert im.info == {}
        numpy.testing.assert_array_equal(numpy.asarray(im), want)
    with open(fixtures[name], "rb") as f, Image.open(f) as im:
        numpy.testing.assert_array_equal(numpy.asarray(im), want)


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_real_samples_give_fpxconvs_png_pixels(tmp_path, name):
    path = real_sample(name)
    want, _ = fpxconv_png(path, tmp_path / "want.png")
    with Image.open(path) as im:
        numpy.testing.assert_array_equal(numpy.asarray(im), want)


def test_files_that_are_not_flashpix_go_on_to_other_readers(fixtures, tmp_path):
    # Compound files the filter does not take as FlashPix (cut before the
    # image's summary, or not compound at all): no reader takes them.
    data = open(fixtures["rgb_raw"], "rb").read()
    for cut in (5000, 600):
        path = tmp_path / ("cut%d.fpx" % cut)
        path.write_bytes(data[:cut])
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)
    # A FlashPix file that cannot be imported says why.
    with pytest.raises(fpxfilter.Error, match="required stream is missing") as caught:
        Image.open(fixtures["no_image"])
    assert caught.value.code == 14
    # A PNG still opens through Pillow's own reader.
    png = tmp_path / "plain.png"
    Image.new("RGB", (3, 2), (1, 2, 3)).save(png)
    with Image.open(png) as im:
        assert im.format == "PNG"


def test_a_damaged_file_warns_and_loads(fixtures, tmp_path):
    want, _ = fpxconv_png(fixtures["damaged"], tmp_path / "want.png")
    with pytest.warns(fpxfilter.DamagedTilesWarning):
        im = Image.open(fixtures["damaged"])
    with im:
        numpy.testing.assert_array_equal(numpy.asarray(im), want)


def test_a_file_pillow_opened_is_closed_after_load(fixtures):
    with warnings.catch_warnings():
        warnings.simplefilter("error", ResourceWarning)
        im = Image.open(fixtures["rgb_raw"])
        im.load()
        assert im.fp is None
        im.close()
    assert os.path.exists(fixtures["rgb_raw"])
