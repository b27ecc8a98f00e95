# cmake -DNODE=... -DNPM=... -DUI_DIR=... -DOUT_DIR=... -DPRODUCT_SITE=... -P build_ui.cmake
# Installs the interface's packages when node_modules is missing or the lock file changed
# since the last install, then builds the interface into OUT_DIR. Build folders share
# ui/node_modules, so the whole step holds a lock on the ui folder.
file(LOCK ${UI_DIR} DIRECTORY GUARD PROCESS TIMEOUT 1800)

# An older Node than the tools accept gets as far as a warning from vite and then fails in
# ways that do not name it (vitest's ERR_REQUIRE_ESM): it is turned away here, by name.
execute_process(COMMAND ${NODE} ${UI_DIR}/../scripts/node_engines.cjs ${UI_DIR}/package-lock.json
                RESULT_VARIABLE result ERROR_VARIABLE refused)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${refused}(${NODE}; scripts/setup.sh fetches one they accept)")
endif()
get_filename_component(node_dir ${NODE} DIRECTORY)
set(ENV{PATH} "${node_dir}:$ENV{PATH}")

set(installed_lock ${UI_DIR}/node_modules/.sorvane-installed-lock.json)
file(SHA256 ${UI_DIR}/package-lock.json wanted)
set(installed "")
if(EXISTS ${installed_lock})
  file(SHA256 ${installed_lock} installed)
endif()

if(NOT installed STREQUAL wanted)
  # No package needs its install script: esbuild's only checks the platform binary that npm
  # already installs as an optional dependency.
  message(STATUS "Installing the interface's packages (npm ci; a minute or two the first time)")
  # An older npm than the Node (Debian's beside a fetched Node 24) draws a deprecation warning
  # from it that reads like a failure.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env NODE_OPTIONS=--disable-warning=DEP0169
                          ${NPM} ci --ignore-scripts --no-audit --no-fund
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
  file(COPY_FILE ${UI_DIR}/package-lock.json ${installed_lock})
endif()

message(STATUS "Checking and bundling the interface (tsc, vite)")
execute_process(COMMAND ${CMAKE_COMMAND} -E env VITE_PRODUCT_SITE=${PRODUCT_SITE} ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the interface build failed")
endif()
