#!/usr/bin/env python3
"""What the built Quorvane.exe carries, read with binutils and icoutils: the GUI subsystem,
system DLLs only (no MinGW runtime DLL), the version resource, the application icon group with
its seven PNG images, and the Common Controls manifest.

  check_executable.py Quorvane.exe ICON_FOLDER
"""
import os
import re
import struct
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(*args, binary=False):
    result = subprocess.run(args, capture_output=True, check=True)
    return result.stdout if binary else result.stdout.decode()


def version_strings(data):
    """The String entries and the fixed file info of a VS_VERSIONINFO block."""
    strings, fixed, translation = {}, None, None

    def text_at(offset):
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le"), end + 2

    def walk(offset, limit, path):
        nonlocal fixed, translation
        while offset + 6 <= limit:
            length, value_length, kind = struct.unpack_from("<HHH", data, offset)
            if length == 0:
                break
            key, after = text_at(offset + 6)
            value_at = (after + 3) & ~3
            if key == "VS_VERSION_INFO":
                fixed = struct.unpack_from("<13I", data, value_at)
                children = (value_at + value_length + 3) & ~3
            elif kind == 1 and path and path[-1] != "StringFileInfo" and path[0] == "StringFileInfo":
                value = data[value_at:value_at + value_length * 2].decode("utf-16-le").rstrip("\0")
                strings[(path[-1], key)] = value
                children = offset + length
            elif key == "Translation":
                translation = struct.unpack_from("<HH", data, value_at)
                children = offset + length
            else:
                children = (value_at + value_length + 3) & ~3 if kind == 0 else value_at
            if children < offset + length:
                walk(children, offset + length, path + [key] if key != "VS_VERSION_INFO" else [])
            offset = (offset + length + 3) & ~3

    walk(0, len(data), [])
    return strings, fixed, translation


def main():
    exe, icons = sys.argv[1], sys.argv[2]

    headers = run("x86_64-w64-mingw32-objdump", "-p", exe)
    check(re.search(r"^Subsystem\s+0+2\s", headers, re.M), "subsystem is not 2 (Windows GUI)")
    dlls = sorted(set(d.lower() for d in re.findall(r"DLL Name: (\S+)", headers)))
    runtime = [d for d in dlls if re.match(r"lib(stdc\+\+|gcc|winpthread)", d)]
    check(not runtime, "imports MinGW runtime DLLs: %s" % runtime)

    listing = run("wrestool", "-l", exe)
    check(re.search(r"--type=14 --name=32512", listing), "no icon group 32512")

    version = run("wrestool", "-x", "--raw", "--type=16", exe, binary=True)
    strings, fixed, translation = version_strings(version)
    expected = {"CompanyName": "Quorvane", "FileDescription": "Quorvane", "FileVersion": "0.1.1",
                "ProductName": "Quorvane", "ProductVersion": "0.1.1"}
    for key, value in expected.items():
        check(strings.get(("000004b0", key)) == value,
              "version string %s is %r, not %r" % (key, strings.get(("000004b0", key)), value))
    check(strings.get(("000004b0", "LegalCopyright"), "").startswith("Copyright"), "no LegalCopyright")
    check(translation == (0x0000, 0x04B0), "translation is %r" % (translation,))
    if check(fixed is not None and fixed[0] == 0xFEEF04BD, "no fixed file info"):
        check(fixed[2:6] == (0x00000001, 0x00010000, 0x00000001, 0x00010000),
              "file and product versions are not 0.1.1.0: %r" % (fixed[2:6],))

    group = run("wrestool", "-x", "--type=14", "--name=32512", exe, binary=True)
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    check(kind == 1 and count == 7, "icon group has %d images" % count)
    sizes = []
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", group, 6 + 16 * i)
        image = group[offset:offset + size]
        width, height = width or 256, height or 256
        sizes.append(width)
        if check(image[:8] == b"\x89PNG\r\n\x1a\n", "the %d-pixel image is not a PNG" % width):
            png_width, png_height, depth, colour = struct.unpack_from(">IIBB", image, 16)
            check((png_width, png_height) == (width, height), "PNG size differs from its entry")
            check(depth == 8 and colour == 6, "the %d-pixel PNG is not 32-bit RGBA" % width)
            source = os.path.join(icons, "%dx%d.png" % (width, width))
            check(os.path.exists(source) and open(source, "rb").read() == image,
                  "the %d-pixel image is not %s" % (width, source))
    check(sorted(sizes) == [16, 24, 32, 48, 64, 128, 256], "icon sizes are %s" % sorted(sizes))

    manifest = run("wrestool", "-x", "--raw", "--type=24", "--name=1", exe)
    check('name="Microsoft.Windows.Common-Controls"' in manifest and 'version="6.0.0.0"' in manifest,
          "the manifest does not ask for Common Controls 6.0.0.0")
    check('processorArchitecture="*"' in manifest and 'language="*"' in manifest,
          "the manifest is not for any processor and language")
    check("requestedExecutionLevel" not in manifest and "trustInfo" not in manifest,
          "the manifest asks for privileges")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("subsystem 2; imports %s; version 0.1.1.0; icon sizes %s; manifest ok" % (", ".join(dlls), sizes))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
