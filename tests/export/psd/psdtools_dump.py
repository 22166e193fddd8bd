"""Reads a PSD file with psd-tools and writes what it sees for a test to compare.

Usage: psdtools_dump.py FILE OUTDIR
Prints one JSON object: the document size and the layers bottom to top, each with its name,
bounding box (left, top, right, bottom) and kind. Writes OUTDIR/layer<N>.rgba with each layer's
pixels as 8-bit RGBA (its bounding box only) and OUTDIR/merged.rgba with the file's merged image.
"""
import json
import os
import sys

from psd_tools import PSDImage


def main():
    path, out = sys.argv[1], sys.argv[2]
    psd = PSDImage.open(path)
    layers = []
    for index, layer in enumerate(psd.descendants()):
        entry = {"name": layer.name, "bbox": list(layer.bbox), "kind": layer.kind}
        image = layer.topil()
        if image is not None:
            with open(os.path.join(out, "layer%d.rgba" % index), "wb") as f:
                f.write(image.convert("RGBA").tobytes())
        layers.append(entry)
    with open(os.path.join(out, "merged.rgba"), "wb") as f:
        f.write(psd.topil().convert("RGBA").tobytes())
    print(json.dumps({"width": psd.width, "height": psd.height, "layers": layers}))


if __name__ == "__main__":
    main()
