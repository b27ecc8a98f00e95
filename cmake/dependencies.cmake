# Debian packages
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
# Debian's own Python, the one that has python3-onnx and numpy: the generators of the build and
# of the test fixtures run on it, whatever other python3 comes first on the path.
find_program(SORVANE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Pinned trees that scripts/setup.sh unpacks and builds into third_party/.
set(SORVANE_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
if(NOT EXISTS ${SORVANE_THIRD_PARTY}/onnxruntime/.installed OR NOT EXISTS ${SORVANE_THIRD_PARTY}/whisper/.installed)
  message(FATAL_ERROR "third_party/ is not set up: run scripts/setup.sh (make does it for you)")
endif()

add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${SORVANE_THIRD_PARTY}/onnxruntime/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1)
target_include_directories(onnxruntime SYSTEM INTERFACE ${SORVANE_THIRD_PARTY}/onnxruntime/include)

# whisper's package file looks for ggml's beside it only through the prefix path.
list(APPEND CMAKE_PREFIX_PATH ${SORVANE_THIRD_PARTY}/whisper)
find_package(whisper CONFIG REQUIRED)
