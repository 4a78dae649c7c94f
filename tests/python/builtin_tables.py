"""Reference tables of the built-in scorings, written from invented values.

Geometry, chi and nucleic tables are text tables; Ramachandran grids and
rotamer tables are binary containers ("KVR2", "KVT2"). Every writer returns
the bytes; `save` puts them in a file and returns its path as a str.
"""

import struct


def _head(name, extra=()):
    lines = ["format: 1", f"name: {name}", "version: 1", "source: invented for tests", "licence: none", *extra]
    return "\n".join(lines) + "\n"


def geometry_table(rows, name="invented-geometry"):
    """rows: (kind, residue, "A-B[-C]", mean, sd) tuples."""
    body = "".join("\t".join(str(field) for field in row) + "\n" for row in rows)
    return (_head(name) + body).encode()


def chi_table(definitions, name="invented-chi"):
    """definitions: residue name -> (rotamer table name, ["N CA CB CG", ...])."""
    body = "".join(f"{residue}\t{table}\t{' | '.join(chis)}\n" for residue, (table, chis) in definitions.items())
    return (_head(name) + body).encode()


def nucleic_table(gamma=((20, 100), (160, 200), (260, 320)), c3_endo_phase=(0, 36), c2_endo_phase=(144, 180),
                  c3_endo_delta=(60, 105), c2_endo_delta=(125, 165), name="invented-nucleic"):
    windows = {"c3_endo_phase": c3_endo_phase, "c2_endo_phase": c2_endo_phase,
               "c3_endo_delta": c3_endo_delta, "c2_endo_delta": c2_endo_delta}
    head = _head(name, [f"{key}: {low} {high}" for key, (low, high) in windows.items()])
    return (head + "".join(f"{low} {high}\n" for low, high in gamma)).encode()


def _container(magic, header, body):
    text = header.encode()
    return magic + struct.pack("<H", len(text)) + text + body


def rama_container(grids=None, favoured=0.02, outlier=(0.0005,) * 6, name="invented-rama"):
    """grids: a list of 32400-byte value grids (phi-major, 2-degree bins from
    -180); by default six grids of value byte 200 (about 0.044) everywhere."""
    if grids is None:
        grids = [bytes([200]) * 32400] * 6
    header = _head(name, [f"favoured: {favoured}", "outlier: " + " ".join(str(v) for v in outlier)])
    body = bytes([len(grids)]) + b"".join(bytes(8) + bytes(grid) for grid in grids)
    return _container(b"KVR2", header, body)


def _varint(value):
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def rotamer_container(tables, name="invented-rotamer"):
    """tables: table name -> (axes as (bins, period byte) pairs, runs as
    (cell count, class) pairs)."""
    body = bytearray([len(tables)])
    for table, (axes, runs) in tables.items():
        encoded = table.encode()
        body += bytes([len(encoded)]) + encoded + bytes([len(axes)])
        for bins, period in axes:
            body += struct.pack("<HB", bins, period)
        payload = b"".join(_varint(count << 2 | cls) for count, cls in runs)
        body += struct.pack("<I", len(payload)) + payload
    return _container(b"KVT2", _head(name), bytes(body))


def save(directory, filename, data):
    path = directory / filename
    path.write_bytes(data)
    return str(path)
