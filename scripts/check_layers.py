#!/usr/bin/env python3
"""Fails when a part of the back end reaches a layer above its own.

The layers are FLOORS below, lowest first. A layer may use its own code and the floors below
it, never a floor above nor a layer beside it on its own floor (db and audio know nothing of
each other). Each folder under src/ is one layer. Two things are checked: every #include "layer/..." in a
source file, and every sorvane_* library a layer's CMakeLists.txt links. Each offence is
printed as file:line, so that an editor can jump to it.

Usage: check_layers.py [SOURCE_ROOT]    (the repository; by default the one holding this script)
"""

import re
import sys
from pathlib import Path

FLOORS = [["util"], ["log"], ["db", "audio"], ["ai"], ["core"], ["commands"], ["app"], ["platform"]]
FLOOR_OF = {layer: floor for floor, layers in enumerate(FLOORS) for layer in layers}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".in"}
# add_library(NAME ...) and target_link_libraries(NAME ...), across lines.
CMAKE_CALL = re.compile(r"\b(add_library|target_link_libraries)\s*\(([^)]*)\)", re.S)
LIBRARY = re.compile(r"^sorvane_\w+$")
# Flags every target takes, not a layer's code.
LAYERLESS_LIBRARIES = {"sorvane_build_options"}


def may_use(user: str, used: str) -> bool:
    return used == user or FLOOR_OF[used] < FLOOR_OF[user]


def layer_folders(src: Path) -> tuple[list[str], list[Path]]:
    problems = []
    folders = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in FLOOR_OF:
            problems.append(f"{folder}: the folder is in no layer (add it to scripts/check_layers.py and the README)")
        else:
            folders.append(folder)
    return problems, folders


def include_problems(folder: Path) -> list[str]:
    problems = []
    for path in sorted(folder.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in FLOOR_OF and not may_use(folder.name, match.group(1)):
                problems.append(f"{path}:{number}: {folder.name} includes {match.group(1)}: {line.strip()}")
    return problems


def cmake_calls(folder: Path):
    """(file, line, command, name, arguments) of each add_library and target_link_libraries."""
    cmake = folder / "CMakeLists.txt"
    if not cmake.is_file():
        return
    text = cmake.read_text(encoding="utf-8")
    # Comments could hold parentheses; blank them out, keeping every line where it is.
    text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for match in CMAKE_CALL.finditer(text):
        words = match.group(2).split()
        if words:
            line = text.count("\n", 0, match.start()) + 1
            yield cmake, line, match.group(1), words[0], words[1:]


def link_problems(folders: list[Path]) -> list[str]:
    layer_of_library = {}
    for folder in folders:
        for _, _, command, name, _ in cmake_calls(folder):
            if command == "add_library":
                layer_of_library[name] = folder.name
    problems = []
    for folder in folders:
        for cmake, line, command, name, arguments in cmake_calls(folder):
            if command != "target_link_libraries" or name not in layer_of_library:
                continue
            user = layer_of_library[name]
            for used_library in arguments:
                if not LIBRARY.match(used_library) or used_library in LAYERLESS_LIBRARIES:
                    continue
                used = layer_of_library.get(used_library)
                if used is None:
                    problems.append(f"{cmake}:{line}: {name} links {used_library}, which no layer defines")
                elif not may_use(user, used):
                    problems.append(f"{cmake}:{line}: {name} ({user}) links {used_library} ({used})")
    return problems


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    src = root / "src"
    problems, folders = layer_folders(src)
    for folder in folders:
        problems += include_problems(folder)
    problems += link_problems(folders)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} use(s) of a layer that is not below; the order is in scripts/check_layers.py")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
