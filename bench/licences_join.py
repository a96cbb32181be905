#!/usr/bin/python3
# The frequency assignments of one state (or all) from the licence files,
# joined in dictionaries: the Python peer of `korvante-table licences` in
# bench/compare_licences.sh, written as a user of these files would write it
# with nothing but the standard library.
#
#   licences_join.py DIR STATE OUT      (STATE "" for all states)
#
# The rules, which the sqlite3 peer of the comparison follows too:
#  - a record begins with its file's type and "|"; any other line continues
#    the record before it;
#  - licences of status A; locations, frequencies, emissions and control
#    points whose own status is T are left out (X is kept);
#  - locations in STATE with a city; where none of a licence's locations in
#    a state has a city, its locations there take the city and county of the
#    licence's first control point in that state that has a city;
#  - frequency records with an upper band edge are bands and left out;
#  - one row per licence, place (city and county, in capitals) and
#    frequency, the coordinates of its lowest-numbered location in signed
#    degrees, and its mode: the mode words of its emissions (joined on
#    licence, location, antenna and frequency), analog first, "/" between
#    them, cut to 7 characters; and its station class (FR field 9 in
#    capitals, cut to 4): of the classes its frequency records give, the
#    first of CLASS_ORDER (a trailing C, I or T standing as the code
#    before it), then any other in the order filed, a blank last;
#  - rows ordered by county, city and frequency, written as
#    frequency|licensee|service|call sign|city|county|mode|latitude|longitude|class.
# It reads LO first and keeps only what the state's rows need from the
# files after it.  Text stays bytes: the files are mostly ASCII and a byte
# that is not goes through unchanged.
import os
import sys

MODES = [b"NFM", b"FM", b"AM", b"SSB", b"P25", b"DMR", b"NXDN", b"DATA"]
NAMED = {d: 16 for d in (b"8K10F1E", b"8K10F1D", b"8K10F1W", b"9K80D7W", b"9K80D7E")}
NAMED.update({d: 32 for d in (b"7K60FXE", b"7K60FXD", b"7K60F7W")})
NAMED.update({d: 64 for d in (b"4K00F1E", b"4K00F1W", b"4K00F1D", b"8K30F1E")})
CLASS_ORDER = [b"FB2", b"FB8", b"FB4", b"FB6", b"FB7", b"FB", b"FX1", b"FX2", b"FXO", b"MO3", b"MO"]
RANK = {c: i for i, c in enumerate(CLASS_ORDER)}


def class_rank(c):
    """Where a class stands among several on one frequency: lower first."""
    if not c:
        return len(CLASS_ORDER) + 1
    if c in RANK:
        return RANK[c]
    if len(c) >= 3 and c[-1:] in (b"C", b"I", b"T") and c[:-1] in RANK:
        return RANK[c[:-1]]
    return len(CLASS_ORDER)


def mode_bit(d):
    """The bit of a designator's mode word in MODES order; 0 for none."""
    if d in NAMED:
        return NAMED[d]
    kind = d[-3:]
    if kind == b"F3E":
        width, unit = d[:4], 1.0
        for letter, scale in ((b"H", 0.001), (b"K", 1.0), (b"M", 1000.0)):
            if letter in width:
                width, unit = width.replace(letter, b"."), scale
                break
        return 1 if float(width) * unit <= 12.5 else 2
    return {b"A3E": 4, b"J3E": 8}.get(kind, 128 if d.endswith(b"D") else 0)


def mode_text(bits):
    return b"/".join(w for i, w in enumerate(MODES) if bits >> i & 1)[:7]


def records(folder, kind):
    """The records of KIND.dat, lines continued, as bytes without line end."""
    start = kind + b"|"
    held = None
    with open(os.path.join(folder, kind.decode() + ".dat"), "rb", buffering=1 << 20) as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            if line.startswith(start):
                if held is not None:
                    yield held
                held = line
            elif held is not None and line:
                held += b" " + line
    if held is not None:
        yield held


def degrees(d, m, s, direction, negative):
    if not d.strip():
        return None
    v = int(d) + int(m or 0) / 60.0 + float(s or 0) / 3600.0
    return -v if direction.strip().upper() == negative else v


def main():
    folder, state, out = sys.argv[1], sys.argv[2].upper().encode(), sys.argv[3]

    # Locations: (usi, number) -> state, city, county, latitude, longitude.
    locs = {}
    for r in records(folder, b"LO"):
        f = r.split(b"|")
        if len(f) < 49 or f[48].strip() == b"T":
            continue
        st = f[14].strip().upper()
        if state and st != state:
            continue
        locs[int(f[1]), int(f[8])] = (
            st,
            f[12].strip().upper(),
            f[13].strip().upper(),
            degrees(f[19], f[20], f[21], f[22], b"S"),
            degrees(f[23], f[24], f[25], f[26], b"W"),
        )
    with_city = {(u, v[0]) for (u, _), v in locs.items() if v[1]}
    cityless = {(u, v[0]) for (u, _), v in locs.items() if not v[1]} - with_city

    hd = {}
    usis = {u for u, _ in locs}
    for r in records(folder, b"HD"):
        f = r.split(b"|", 7)
        u = int(f[1])
        if u in usis:
            if f[5].strip().upper() == b"A":
                hd[u] = (f[4].strip(), f[6].strip())
            else:
                hd.pop(u, None)

    names = {}
    for r in records(folder, b"EN"):
        f = r.split(b"|", 11)
        u = int(f[1])
        if u in hd and f[5].strip().upper() == b"L":
            names[u] = f[7].strip() or b" ".join(x for x in (f[8].strip(), f[10].strip()) if x)

    bases = {}  # (usi, state) -> (city, county) of its first control point there
    for r in records(folder, b"CP"):
        f = r.split(b"|", 13)
        key = (int(f[1]), f[9].strip().upper())
        if key in cityless and key not in bases and f[12].strip() != b"T" and f[8].strip():
            bases[key] = (f[8].strip().upper(), f[11].strip().upper())

    # Locations that make rows: (usi, number) -> city, county, latitude, longitude.
    places = {}
    for (u, n), (st, city, county, lat, lon) in locs.items():
        if u not in hd:
            continue
        if city:
            places[u, n] = (city, county, lat, lon)
        elif (u, st) in bases:
            places[u, n] = bases[u, st] + (None, None)
    del locs

    # (usi, city, county, frequency) -> [location, lat, lon, mode bits,
    # (class rank, record number), class]
    rows = {}
    channels = {}  # (usi, location, antenna, frequency) -> its row
    ranks = {}
    for seq, r in enumerate(records(folder, b"FR")):
        f = r.split(b"|", 28)
        key = (int(f[1]), int(f[6]))
        p = places.get(key)
        if p is None or len(f) < 28 or f[27].strip() == b"T" or f[11].strip():
            continue
        freq = float(f[10])
        cls = f[8].strip().upper()[:4]
        if cls not in ranks:
            ranks[cls] = class_rank(cls)
        standing = (ranks[cls], seq)
        rk = (key[0], p[0], p[1], freq)
        row = rows.get(rk)
        if row is None:
            row = rows[rk] = [key[1], p[2], p[3], 0, standing, cls]
        else:
            if key[1] < row[0]:
                row[0:3] = key[1], p[2], p[3]
            if standing < row[4]:
                row[4:6] = standing, cls
        channels[key[0], key[1], int(f[7]), freq] = row

    bits = {}
    for r in records(folder, b"EM"):
        f = r.split(b"|", 14)
        row = channels.get((int(f[1]), int(f[5]), int(f[6]), float(f[7])))
        if row is not None and f[13].strip() != b"T":
            d = f[9].strip()
            if d not in bits:
                bits[d] = mode_bit(d)
            row[3] |= bits[d]
    del channels

    def num(v):
        return b"" if v is None else repr(v).encode()

    with open(out, "wb", buffering=1 << 20) as o:
        for (u, city, county, freq), (_, lat, lon, m, _, cls) in sorted(
            rows.items(), key=lambda kv: (kv[0][2], kv[0][1], kv[0][3])
        ):
            callsign, service = hd[u]
            o.write(
                b"|".join(
                    (num(freq), names.get(u, b""), service, callsign, city, county,
                     mode_text(m), num(lat), num(lon), cls)
                )
                + b"\n"
            )


main()
