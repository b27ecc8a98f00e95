#!/usr/bin/python3
"""Writes /legal/licenses_native.json: the packages the back end is built from.

Versions come from what this build really uses: ONNX Runtime reports its own, whisper.cpp and
ggml come from their installed package files (passed in by CMake), and the Debian packages
from dpkg. FFmpeg's licence is the one its build reports, since Debian enables its GPL parts.
"""

import argparse
import ctypes
import ctypes.util
import json
import re
import subprocess
import sys

FFMPEG_LICENSES = {
    "LGPL version 2.1 or later": "LGPL-2.1-or-later",
    "GPL version 2 or later": "GPL-2.0-or-later",
    "LGPL version 3 or later": "LGPL-3.0-or-later",
    "GPL version 3 or later": "GPL-3.0-or-later",
}

# name, where its version comes from ("pinned" or the Debian package), licence (None: as the
# library reports it), repository
PACKAGES = [
    ("ONNX Runtime", "pinned", "MIT", "https://github.com/microsoft/onnxruntime"),
    ("whisper.cpp", "pinned", "MIT", "https://github.com/ggml-org/whisper.cpp"),
    ("ggml", "pinned", "MIT", "https://github.com/ggml-org/ggml"),
    ("SQLite", "libsqlite3-dev", "blessing", "https://sqlite.org/src"),
    ("FFmpeg", "libavcodec-dev", None, "https://git.ffmpeg.org/ffmpeg.git"),
    ("libcurl", "libcurl4-openssl-dev", "curl", "https://github.com/curl/curl"),
    ("OpenSSL", "libssl-dev", "Apache-2.0", "https://github.com/openssl/openssl"),
    ("nlohmann-json", "nlohmann-json3-dev", "MIT", "https://github.com/nlohmann/json"),
    ("fmt", "libfmt-dev", "MIT", "https://github.com/fmtlib/fmt"),
    ("Oniguruma", "libonig-dev", "BSD-2-Clause", "https://github.com/kkos/oniguruma"),
    ("ICU", "libicu-dev", "Unicode-DFS-2016", "https://github.com/unicode-org/icu"),
    ("WebKitGTK", "libwebkit2gtk-4.1-dev", "LGPL-2.0-or-later AND BSD-2-Clause", "https://github.com/WebKit/WebKit"),
    ("GTK", "libgtk-3-dev", "LGPL-2.0-or-later", "https://gitlab.gnome.org/GNOME/gtk"),
    ("libsoup", "libsoup-3.0-dev", "LGPL-2.0-or-later", "https://gitlab.gnome.org/GNOME/libsoup"),
    ("GLib", "libglib2.0-dev", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/glib"),
    ("gdk-pixbuf", "libgdk-pixbuf-2.0-dev", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/gdk-pixbuf"),
    # libstdc++, libgcc and libgomp (the OpenMP run time of the inference libraries).
    ("GCC runtime libraries", "libstdc++6", "GPL-3.0-or-later WITH GCC-exception-3.1", "https://gcc.gnu.org/git/gcc.git"),
    ("Brotli", "libbrotli-dev", "MIT", "https://github.com/google/brotli"),
]


def fail(message):
    sys.exit(f"list_native_packages: {message}")


def onnxruntime_version(library):
    class ApiBase(ctypes.Structure):
        _fields_ = [("GetApi", ctypes.c_void_p), ("GetVersionString", ctypes.CFUNCTYPE(ctypes.c_char_p))]

    ort = ctypes.CDLL(library)
    ort.OrtGetApiBase.restype = ctypes.POINTER(ApiBase)
    return ort.OrtGetApiBase().contents.GetVersionString().decode()


def ffmpeg_license():
    name = ctypes.util.find_library("avcodec")
    if name is None:
        fail("libavcodec not found")
    avcodec = ctypes.CDLL(name)
    avcodec.avcodec_license.restype = ctypes.c_char_p
    text = avcodec.avcodec_license().decode()
    return FFMPEG_LICENSES.get(text, text)


def debian_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout:
        fail(f"the Debian package {package} is not installed")
    # "7:5.1.9-0+deb12u1" -> "5.1.9": no epoch, no Debian revision, no repacking suffix.
    upstream = result.stdout.split(":", 1)[-1].rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds|repack).*$", "", upstream)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--onnxruntime", required=True, help="path of the ONNX Runtime library the build links")
    parser.add_argument("--version", action="append", default=[], metavar="NAME=VERSION",
                        help="version of a pinned package, e.g. whisper.cpp=1.9.1")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    pinned = dict(item.split("=", 1) for item in args.version)
    pinned["ONNX Runtime"] = onnxruntime_version(args.onnxruntime)

    packages = []
    for name, source, license, repository in PACKAGES:
        if source == "pinned":
            version = pinned.get(name) or fail(f"no version given for {name}")
        else:
            version = debian_version(source)
        packages.append({
            "name": name,
            "version": version,
            "license": license or ffmpeg_license(),
            "repository": repository,
        })

    with open(args.output, "w", encoding="utf-8") as out:
        json.dump(packages, out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
