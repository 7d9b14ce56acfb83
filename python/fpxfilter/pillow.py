"""A Pillow opener for FlashPix through the filter: importing this module
registers it (format "FPX", extension .fpx, type image/x-fpx) in place of
Pillow's own reader of that format, which is kept from loading afterwards so
that Pillow's plugin scan (Image.init) cannot put it back."""

import sys

from PIL import Image, ImageFile

import fpxfilter

_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
# Codes of a file that is no FlashPix document: another plugin may read it
# (Pillow tries the next one on SyntaxError).
_NOT_OURS = (7, -23)


def _accept(prefix):
    return prefix[:8] == _SIGNATURE


def _set_mode(image, mode):
    # Pillow 10.1 made mode a property over _mode; 9.x keeps a plain attribute.
    if isinstance(getattr(Image.Image, "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class FpxFilterImageFile(ImageFile.ImageFile):
    """The picture is imported when the file is opened (its size is the
    picture's, after the stored placement); load() hands over its pixels."""

    format = "FPX"
    format_description = "FlashPix (through the FlashPix import filter)"

    def _open(self):
        data = self.fp.read()
        try:
            picture = fpxfilter.open(data)
        except fpxfilter.Error as error:
            if error.code in _NOT_OURS:
                raise SyntaxError(str(error)) from error
            raise
        self._size = (picture.width, picture.height)
        _set_mode(self, picture.mode)
        self.info.update(picture.metadata)
        self.tile = []
        self._fpx_pixels = picture.tobytes()

    def load(self):
        pixels = getattr(self, "_fpx_pixels", None)
        if pixels is not None:
            self.load_prepare()
            self.frombytes(pixels)
            self._fpx_pixels = None
            # The whole file was read at open; a file Pillow opened by name is closed now.
            if getattr(self, "_exclusive_fp", False) and self.fp is not None:
                self.fp.close()
                self.fp = None
        return Image.Image.load(self)


def register():
    """Registers the opener (again): idempotent."""
    sys.modules.setdefault("PIL.FpxImagePlugin", None)
    Image.register_open(FpxFilterImageFile.format, FpxFilterImageFile, _accept)
    Image.register_extension(FpxFilterImageFile.format, ".fpx")
    Image.register_mime(FpxFilterImageFile.format, "image/x-fpx")


register()
