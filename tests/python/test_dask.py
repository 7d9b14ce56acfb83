"""The Dask recipe of docs/USING.md, run as written on a local cluster of two
worker processes over a folder of fixtures: every PNG is fpxconv's, every
TIFF holds fpxconv's pixels, every file has its report row."""

import os
import re
import shutil
import sys

import numpy
import pytest
from PIL import Image

from conftest import fpxconv_png

distributed = pytest.importorskip("distributed")
USING = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "USING.md")


def recipe():
    text = open(USING, encoding="utf-8").read()
    found = re.search(r"<!-- dask recipe:[^\n]*-->\n```python\n(.*?)```", text, re.S)
    assert found, "docs/USING.md has no marked Dask recipe"
    namespace = {"__name__": "fpx_dask_recipe"}
    exec(compile(found.group(1), USING, "exec"), namespace)
    return namespace


def test_the_dask_recipe_on_two_worker_processes(fixtures, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    names = ["rgb_jpeg", "grey_raw", "turned", "damaged"]
    for n in names:
        shutil.copy(fixtures[n], folder / (n + ".fpx"))
    (folder / "broken.fpx").write_bytes(b"not a FlashPix file")
    convert_folder = recipe()["convert_folder"]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        for as_bytes in (False, True):
            out = tmp_path / ("out_bytes" if as_bytes else "out_paths")
            out.mkdir()
            rows = convert_folder(str(folder), str(out), client, as_bytes=as_bytes)
            by_name = {r["file"]: r for r in rows}
            assert sorted(by_name) == sorted([n + ".fpx" for n in names] + ["broken.fpx"])
            assert not by_name["broken.fpx"]["ok"] and "not a compound document" in by_name["broken.fpx"]["error"]
            assert by_name["damaged.fpx"]["damaged_tiles"] == 1
            for n in names:
                want, want_bytes = fpxconv_png(folder / (n + ".fpx"), tmp_path / "want.png")
                row = by_name[n + ".fpx"]
                assert row["ok"] and (row["height"], row["width"]) == want.shape[:2], row
                assert (out / (n + ".png")).read_bytes() == want_bytes, n
                with Image.open(out / (n + ".tif")) as tif:
                    numpy.testing.assert_array_equal(numpy.asarray(tif), want)
            assert not (out / "broken.png").exists()
        # Two processes besides this one, and Pillow's own FlashPix reader
        # never loaded in them.
        workers = client.run(lambda: (os.getpid(), repr(sys.modules.get("PIL.FpxImagePlugin", "absent"))))
        assert len({pid for pid, _ in workers.values()} - {os.getpid()}) == 2
        assert all(module in ("None", "'absent'") for _, module in workers.values()), workers
