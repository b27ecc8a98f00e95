"""The layer check on small source trees: each way of reaching a higher layer is named, and a
tree that keeps to its floors passes.

Usage: layer_check_test.py CHECK_LAYERS_SCRIPT
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = None

# A tree that keeps to its floors, in each of the forms the climbs below take.
CLEAN = {
    "src/db/CMakeLists.txt": "add_library(sorvane_db STATIC pool.cpp)\n",
    "src/db/pool.h": "#pragma once\n",
    "src/util/CMakeLists.txt": "add_library(textutil STATIC text.cpp)\n",
    "src/util/text.h": "#pragma once\n",
    "src/app/CMakeLists.txt": "add_library(sorvane_app STATIC dispatcher.cpp)\n",
    "src/app/dispatcher.h": "#pragma once\n",
    "src/core/CMakeLists.txt": (
        "# links (in a comment) sorvane_app\n"
        "set(below sorvane_db textutil)\n"
        "add_library(sorvane_core STATIC worker.cpp)\n"
        "target_link_libraries(sorvane_core\n"
        "  PUBLIC ${below} $<LINK_ONLY:sorvane_db> fmt::fmt\n"
        "  PRIVATE sorvane_build_options)\n"
    ),
    "src/core/worker.h": "#pragma once\n",
    "src/core/worker.cc": (
        '#include "core/worker.h"\n'
        '#include "worker.h"\n'
        "#include <db/pool.h>\n"
        '#include "../util/text.h"\n'
        "#include <vector>\n"
        "#include <fmt/format.h>\n"
    ),
}


def run_check(files: dict[str, str]) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_keeps_to_its_floors_passes(self):
        result = run_check(CLEAN)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_climb_is_named_with_its_file_and_line(self):
        # (what, files changed or added on the clean tree, the line the check must print)
        cases = [
            ("quoted include", {"src/core/extra.cpp": 'int a;\n#include "app/dispatcher.h"\n'},
             "src/core/extra.cpp:2: core includes app"),
            ("angle include, src/ on the include path", {"src/core/extra.cpp": "#include <app/dispatcher.h>\n"},
             "src/core/extra.cpp:1: core includes app"),
            ("a path out of the folder", {"src/core/extra.cpp": '#include "../app/dispatcher.h"\n'},
             "src/core/extra.cpp:1: core includes app"),
            ("a path through the folder and out", {"src/core/extra.cpp": '#  include "core/../app/dispatcher.h"\n'},
             "src/core/extra.cpp:1: core includes app"),
            ("an include of a macro", {"src/core/extra.cpp": '#define TARGET "app/dispatcher.h"\n#include TARGET\n'},
             "src/core/extra.cpp:2: core includes what the check cannot read"),
            ("a .cc file", {"src/core/extra.cc": '#include "app/dispatcher.h"\n'},
             "src/core/extra.cc:1: core includes app"),
            ("an .inc file in a subfolder", {"src/core/detail/table.inc": '#include "app/dispatcher.h"\n'},
             "src/core/detail/table.inc:1: core includes app"),
            ("a layer beside it on its floor", {"src/db/extra.cpp": '#include "audio/decode.h"\n',
                                               "src/audio/CMakeLists.txt": "add_library(sorvane_audio STATIC a.cpp)\n"},
             "src/db/extra.cpp:1: db includes audio"),
            ("a direct link", {"src/core/more.cmake": "target_link_libraries(sorvane_core PRIVATE sorvane_app)\n"},
             "src/core/more.cmake:1: sorvane_core (core) links sorvane_app (app)"),
            ("a link through a variable",
             {"src/core/CMakeLists.txt": CLEAN["src/core/CMakeLists.txt"] + "set(up sorvane_app)\n"
                                         "target_link_libraries(sorvane_core PRIVATE ${up})\n"},
             "src/core/CMakeLists.txt:8: sorvane_core (core) links sorvane_app (app)"),
            ("a variable the check cannot follow",
             {"src/core/CMakeLists.txt": CLEAN["src/core/CMakeLists.txt"] + "target_link_libraries(sorvane_core PRIVATE ${LIBS})\n"},
             "src/core/CMakeLists.txt:7: sorvane_core links through ${LIBS}, which the check cannot follow"),
            ("a link inside a generator expression",
             {"src/core/CMakeLists.txt": CLEAN["src/core/CMakeLists.txt"]
                                         + "target_link_libraries(sorvane_core INTERFACE $<LINK_ONLY:sorvane_app>)\n"},
             "src/core/CMakeLists.txt:7: sorvane_core (core) links sorvane_app (app)"),
            ("a library not named sorvane_*",
             {"src/app/CMakeLists.txt": "add_library(appkit STATIC dispatcher.cpp)\n",
              "src/db/more.cmake": "target_link_libraries(sorvane_db PUBLIC appkit)\n"},
             "src/db/more.cmake:1: sorvane_db (db) links appkit (app)"),
            ("an executable of a lower layer linking up",
             {"src/util/tool.cmake": "add_executable(util_tool tool.cpp)\ntarget_link_libraries(util_tool sorvane_db)\n"},
             "src/util/tool.cmake:2: util_tool (util) links sorvane_db (db)"),
            ("a link beside it on its floor",
             {"src/audio/CMakeLists.txt": "add_library(sorvane_audio STATIC a.cpp)\n"
                                          "target_link_libraries(sorvane_audio PRIVATE sorvane_db)\n"},
             "src/audio/CMakeLists.txt:2: sorvane_audio (audio) links sorvane_db (db)"),
            ("one of ours that no layer defines",
             {"src/core/more.cmake": "target_link_libraries(sorvane_core PRIVATE sorvane_nowhere)\n"},
             "src/core/more.cmake:1: sorvane_core links sorvane_nowhere, which no layer defines"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                result = run_check({**CLEAN, **changes})
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)
                self.assertIn("1 use(s) of a layer that is not below", result.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
