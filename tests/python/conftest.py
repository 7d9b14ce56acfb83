"""Shared fixtures of the Python tests: the fixture files, fpxconv's output
to compare with, the real samples. Pillow's own FlashPix reader is blocked
before anything imports Pillow, so it can never run in these tests."""

import os
import subprocess
import sys

sys.modules["PIL.FpxImagePlugin"] = None

import numpy  # noqa: E402
import pytest  # noqa: E402
from PIL import Image  # noqa: E402

FPXCONV = os.environ.get("FPXCONV", "fpxconv")
SAMPLES = os.environ.get("FPX_SAMPLES_DIR", "")
SAMPLE_NAMES = ["input_256", "input_bw", "input_grayscale", "input_jpeg", "input_truecolor",
                "pillow_input_bw_fill", "pillow_input_bw_one_band"]


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """The folder of fixture files (write_fixtures.cpp), by name without .fpx."""
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([os.environ["FPX_PY_FIXTURE_WRITER"], str(folder)], check=True)
    return {p[:-4]: str(folder / p) for p in os.listdir(folder)}


def fpxconv_png(source, out, *options):
    """fpxconv's PNG of source (written to out) as an array, and its bytes."""
    subprocess.run([FPXCONV, "-q", *options, str(source), str(out)], check=True)
    with Image.open(out) as im:
        return numpy.asarray(im), open(out, "rb").read()


def real_sample(name):
    path = os.path.join(SAMPLES, name + ".fpx")
    if not os.path.isfile(path):
        pytest.skip("no real sample " + path)
    return path
