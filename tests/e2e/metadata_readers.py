"""What independent readers see of fpxconv's metadata, one "key=value" line each.

png PATH    Pillow's PNG reader: text chunks, dpi, profile size, Exif tags
            (IFD0 and the Exif IFD) and whether an XMP packet is there.
json        fpxconv --json on standard input: the metadata object flattened.
svg PATH    Python's XML parser: the root's title and desc, and the fields
            of the XMP packet inside its metadata element.
pixels A B  Pillow's readers of both files: "same" when mode, size and every
            pixel agree, else what differs.
"""
import json
import sys


def png(path):
    from PIL import Image
    im = Image.open(path)
    im.load()
    for key, value in sorted(im.text.items()):
        if key == "XML:com.adobe.xmp":
            print("xmp=present")
        else:
            print("text:%s=%s" % (key, value))
    if "dpi" in im.info:
        print("dpi=%.2f,%.2f" % im.info["dpi"])
    if im.info.get("icc_profile"):
        print("icc=%d" % len(im.info["icc_profile"]))
    exif = im.getexif()
    for tag, value in sorted(exif.items()):
        if tag != 0x8769:
            print("exif:%d=%s" % (tag, value))
    for tag, value in sorted(exif.get_ifd(0x8769).items()):
        print("exif:%d=%s" % (tag, value))
    print("size=%dx%d" % im.size)


def flatten(prefix, value):
    if isinstance(value, dict):
        for key in value:
            flatten(prefix + "." + key if prefix else key, value[key])
    else:
        print("%s=%s" % (prefix, json.dumps(value, ensure_ascii=False)))


def pixels(a, b):
    from PIL import Image
    first, second = Image.open(a), Image.open(b)
    if first.mode != second.mode or first.size != second.size:
        print("differ: %s %s, %s %s" % (first.mode, first.size, second.mode, second.size))
    elif first.tobytes() != second.tobytes():
        print("differ: pixels")
    else:
        print("same %s %dx%d" % ((first.mode,) + first.size))


def svg(path):
    import xml.etree.ElementTree as ET
    ns = {"s": "http://www.w3.org/2000/svg"}
    root = ET.parse(path).getroot()
    for name in ("title", "desc"):
        element = root.find("s:" + name, ns)
        if element is not None:
            print("%s=%s" % (name, element.text))
    metadata = root.find("s:metadata", ns)
    if metadata is not None:
        for element in metadata.iter():
            if element.text and element.text.strip() and not list(element):
                print("xmp:%s=%s" % (element.tag, element.text))


def main():
    if sys.argv[1] == "png":
        png(sys.argv[2])
    elif sys.argv[1] == "svg":
        svg(sys.argv[2])
    elif sys.argv[1] == "pixels":
        pixels(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "json":
        for line in sys.stdin:
            flatten("", json.loads(line)["metadata"])


main()
