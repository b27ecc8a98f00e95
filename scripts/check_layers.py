#!/usr/bin/env python3
"""Fails when a part of the back end reaches a layer above its own.

The layers are FLOORS below, lowest first. A layer may use its own code and the floors below
it, never a floor above nor a layer beside it on its own floor (db and audio know nothing of
each other). Each folder under src/ is one layer. Two things are checked:

- every #include in every file of a layer, whatever its suffix: "layer/x.h" and <layer/x.h>
  alike (src/ is on the include path, so both compile), and paths that climb out of the folder
  ("../app/x.h"); an #include of a macro cannot be read, so it is refused;
- every library a layer's CMake files link, whatever its name: each library a layer defines
  (add_library, add_executable) belongs to that layer, and a link names it directly, inside a
  generator expression ($<LINK_ONLY:...>) or through a variable the same file sets; a variable
  the check cannot follow is refused.

Each offence is printed as file:line, so that an editor can jump to it.

Usage: check_layers.py [SOURCE_ROOT]    (the repository; by default the one holding this script)
"""

import os
import re
import sys
from pathlib import Path

FLOORS = [["util"], ["log"], ["db", "audio"], ["ai"], ["core"], ["commands"], ["app"], ["platform"]]
FLOOR_OF = {layer: floor for floor, layers in enumerate(FLOORS) for layer in layers}

INCLUDE = re.compile(r"^\s*#\s*include(?:_next)?\b\s*(.*)$")
CMAKE_FILE = re.compile(r"^(CMakeLists\.txt|.*\.cmake)$")
# add_library(NAME ...), add_executable(NAME ...), target_link_libraries(NAME ...) and
# set(NAME ...), across lines.
CMAKE_CALL = re.compile(r"\b(add_library|add_executable|target_link_libraries|set)\s*\(([^()]*)\)", re.S | re.I)
VARIABLE = re.compile(r"\$\{(\w+)\}")
# Our libraries are named sorvane_*: one of those that no layer defines is a mistake, where any
# other unknown name is a library from outside.
OUR_LIBRARY = re.compile(r"^sorvane_\w+$")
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


def layer_of_path(src: Path, path: Path) -> str | None:
    """The layer a path lands in once normalised, or None when it is outside src/ or in none."""
    parts = Path(os.path.relpath(os.path.normpath(path), src)).parts
    return parts[0] if parts and parts[0] in FLOOR_OF else None


def included_layers(src: Path, source: Path, argument: str) -> list[str] | None:
    """The layers an #include may reach; None when its argument is not a literal path."""
    match = re.match(r'"([^"]+)"|<([^>]+)>', argument)
    if not match:
        return None
    if match.group(1) is not None:
        # The file's own folder is searched first, then src/; a file found beside the source wins.
        beside = source.parent / match.group(1)
        candidates = [beside] if beside.is_file() else [beside, src / match.group(1)]
    else:
        candidates = [src / match.group(2)]
    return [layer for layer in (layer_of_path(src, c) for c in candidates) if layer is not None]


def include_problems(src: Path, folder: Path) -> list[str]:
    problems = []
    for path in sorted(folder.rglob("*")):
        if not path.is_file() or CMAKE_FILE.match(path.name):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            layers = included_layers(src, path, match.group(1).strip())
            if layers is None:
                problems.append(f"{path}:{number}: {folder.name} includes what the check cannot read: {line.strip()}")
                continue
            for used in dict.fromkeys(layers):
                if not may_use(folder.name, used):
                    problems.append(f"{path}:{number}: {folder.name} includes {used}: {line.strip()}")
    return problems


def cmake_calls(folder: Path):
    """(file, line, command, name, arguments) of each call the check reads, in file order."""
    for cmake in sorted(p for p in folder.rglob("*") if p.is_file() and CMAKE_FILE.match(p.name)):
        text = cmake.read_text(encoding="utf-8")
        # Comments could hold parentheses; blank them out, keeping every line where it is.
        text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
        for match in CMAKE_CALL.finditer(text):
            words = [word.strip('"') for word in match.group(2).split()]
            if words:
                line = text.count("\n", 0, match.start()) + 1
                yield cmake, line, match.group(1).lower(), words[0], words[1:]


def linked_names(argument: str, variables: dict[str, list[str]]) -> tuple[list[str], list[str]]:
    """The names a link argument may stand for, and the variables in it that cannot be followed."""
    unknown = []

    def expand(match: re.Match) -> str:
        if match.group(1) not in variables:
            unknown.append(match.group(1))
            return ""
        return ";".join(variables[match.group(1)])

    expanded = VARIABLE.sub(expand, argument)
    # Generator expressions and lists: every word in them is a name that may be linked.
    return [name for name in re.split(r"[\s;:,<>$]+", expanded) if name], unknown


def link_problems(folders: list[Path]) -> list[str]:
    layer_of_library = {}
    for folder in folders:
        for _, _, command, name, _ in cmake_calls(folder):
            if command in ("add_library", "add_executable"):
                layer_of_library[name] = folder.name
    problems = []
    for folder in folders:
        variables: dict[Path, dict[str, list[str]]] = {}
        for cmake, line, command, name, arguments in cmake_calls(folder):
            if command == "set":
                variables.setdefault(cmake, {})[name] = arguments
                continue
            if command != "target_link_libraries" or name not in layer_of_library:
                continue
            user = layer_of_library[name]
            for argument in arguments:
                names, unknown = linked_names(argument, variables.get(cmake, {}))
                for variable in unknown:
                    problems.append(f"{cmake}:{line}: {name} links through ${{{variable}}}, which the check cannot follow")
                for used_library in names:
                    if used_library in LAYERLESS_LIBRARIES:
                        continue
                    used = layer_of_library.get(used_library)
                    if used is None:
                        if OUR_LIBRARY.match(used_library):
                            problems.append(f"{cmake}:{line}: {name} links {used_library}, which no layer defines")
                    elif not may_use(user, used):
                        problems.append(f"{cmake}:{line}: {name} ({user}) links {used_library} ({used})")
    return problems


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    src = Path(os.path.normpath(root.resolve() / "src"))
    problems, folders = layer_folders(src)
    for folder in folders:
        problems += include_problems(src, folder)
    problems += link_problems(folders)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} use(s) of a layer that is not below; the order is in scripts/check_layers.py")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
