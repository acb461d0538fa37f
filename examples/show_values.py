#!/usr/bin/python3
"""Prints the values kept in the backing files of two data stores side by side.

Usage: show_values.py SRC_DB_CFG DST_DB_CFG

Reads the files beside each configuration as they lie on disk: the compiled twin (.bcfg, msgpack) for
the variables in index order, the backing file (.bin, one 8-byte little-endian record per variable:
kind, then the payload) and the string side file (.str, JSON) for the texts of string variables.
"""

import json
import os
import struct
import sys

import msgpack

KINDS = {0: "?", 1: "b", 2: "u8", 3: "i8", 4: "u16", 5: "i16", 6: "u32", 7: "i32", 8: "f", 9: "s"}
PAYLOAD = {2: "<B", 3: "<b", 4: "<H", 5: "<h", 6: "<I", 7: "<i", 8: "<f"}


def beside(path, ext):
    return os.path.splitext(path)[0] + ext


def text(record):
    """The text of a value record of the twin: [kind, value]."""
    kind, value = record
    if kind == 1:
        return "true" if value else "false"
    if kind == 9:
        return '"%s"' % value
    if kind == 8:
        return "%g" % value
    return str(value)


def load(cfg):
    with open(beside(cfg, ".bcfg"), "rb") as f:
        unpacker = msgpack.Unpacker(f, raw=False, strict_map_key=False)
        next(unpacker)  # format version
        descrs = next(unpacker)
    texts = {}
    if os.path.exists(beside(cfg, ".str")):
        with open(beside(cfg, ".str")) as f:
            texts = {e["id"]: e["value"] for e in json.load(f)}
    with open(beside(cfg, ".bin"), "rb") as f:
        data = f.read()
    store = {}
    for i, d in enumerate(descrs):
        kind, payload = struct.unpack_from("<I4s", data, 8 * i)
        if kind == 1:
            value = "true" if payload[0] else "false"
        elif kind == 9:
            value = '"%s"' % texts.get(struct.unpack("<i", payload)[0], "")
        elif kind == 8:
            value = "%g" % struct.unpack("<f", payload)[0]
        elif kind in PAYLOAD:
            value = str(struct.unpack_from(PAYLOAD[kind], payload)[0])
        else:
            value = "?"
        store[d[1]] = (i, KINDS.get(kind, "?"), value, text(d[8]) if d[12] else None,
                       text(d[3]) if d[4] else "-")
    return [d[1] for d in descrs], store


def main():
    src_names, src = load(sys.argv[1])
    dst_names, dst = load(sys.argv[2])
    names = dst_names + [n for n in src_names if n not in dst]
    row = "%-16s %-4s %-13s %-4s %-13s %-13s %s"
    print(row % ("variable", "kind", "source", "kind", "its default", "destination", ""))
    for name in names:
        s = src.get(name)
        d = dst.get(name)
        note = ""
        if d is None:
            note = "not in the destination: skipped"
        elif s is None:
            note = "not in the source: keeps its own value"
        elif s[1] != d[1]:
            note = "converted %s to %s" % (s[1], d[1])
        if s is not None and d is not None and d[3] is not None and s[2] != d[2] and d[2] == d[3]:
            note = (note + ", " if note else "") + "clamped to the new max"
        print(row % (name, s[1] if s else "-", s[2] if s else "-", d[1] if d else "-", d[4] if d else "-",
                     d[2] if d else "-", note))


if __name__ == "__main__":
    main()
