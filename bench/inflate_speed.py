#!/usr/bin/python3
# How long zlib (what libzip inflates with) and libdeflate take to inflate
# each entry of a zip archive, on the entries' own deflate streams: each
# entry's compressed bytes are read once, then inflated whole by each in
# turn, three times, the best time of each printed.  libdeflate is reached
# through ctypes (Debian's libdeflate0, no header needed); it inflates only
# whole buffers, so it is given the entry's full size to write into.
#
#   bench/inflate_speed.py ARCHIVE
import ctypes
import struct
import sys
import time
import zipfile
import zlib


def main():
    path = sys.argv[1]
    lib = ctypes.CDLL("libdeflate.so.0")
    lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
    lib.libdeflate_deflate_decompress.argtypes = [
        ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
        ctypes.c_void_p]
    d = lib.libdeflate_alloc_decompressor()
    total_z = total_l = 0.0
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                continue
            f.seek(info.header_offset)
            head = f.read(30)
            name_len, extra_len = struct.unpack("<HH", head[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            raw = f.read(info.compress_size)
            out = ctypes.create_string_buffer(max(info.file_size, 1))
            tz, tl = [], []
            for _ in range(3):
                t = time.perf_counter()
                zlib.decompressobj(-15).decompress(raw)
                tz.append(time.perf_counter() - t)
                t = time.perf_counter()
                rc = lib.libdeflate_deflate_decompress(d, raw, len(raw), out, info.file_size, None)
                tl.append(time.perf_counter() - t)
                if rc != 0:
                    sys.exit(f"{info.filename}: libdeflate failed ({rc})")
            total_z += min(tz)
            total_l += min(tl)
            print(f"{info.filename:8} {info.file_size / 1e6:7.1f} MB   zlib {min(tz):6.3f} s   "
                  f"libdeflate {min(tl):6.3f} s")
    print(f"all      zlib {total_z:.3f} s   libdeflate {total_l:.3f} s")


main()
