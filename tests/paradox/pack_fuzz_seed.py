#!/usr/bin/env python3
"""Packs a Paradox table and its companions into one fuzz input for fuzz_paradox_table:
each file as a u32 little-endian length followed by its bytes, in the order .DB, .PX, .X02,
.VAL, .MB. A companion given as '-' is written as an empty file.

    pack_fuzz_seed.py OUT TABLE.DB [PX|-] [X02|-] [VAL|-] [MB|-]
"""
import struct
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out, files = argv[1], argv[2:]
    with open(out, "wb") as o:
        for name in files:
            data = b"" if name == "-" else open(name, "rb").read()
            o.write(struct.pack("<I", len(data)))
            o.write(data)


if __name__ == "__main__":
    main(sys.argv)
