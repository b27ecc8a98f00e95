# cmake -DNPM=... -DUI_DIR=... -DOUT_DIR=... -DPRODUCT_SITE=... -P build_ui.cmake
# Installs the interface's packages when node_modules is missing or the lock file changed
# since the last install, then builds the interface into OUT_DIR. Build folders share
# ui/node_modules, so the whole step holds a lock on the ui folder.
file(LOCK ${UI_DIR} DIRECTORY GUARD PROCESS TIMEOUT 1800)

set(installed_lock ${UI_DIR}/node_modules/.sorvane-installed-lock.json)
file(SHA256 ${UI_DIR}/package-lock.json wanted)
set(installed "")
if(EXISTS ${installed_lock})
  file(SHA256 ${installed_lock} installed)
endif()

if(NOT installed STREQUAL wanted)
  # No package needs its install script: esbuild's only checks the platform binary that npm
  # already installs as an optional dependency.
  execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
  file(COPY_FILE ${UI_DIR}/package-lock.json ${installed_lock})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env VITE_PRODUCT_SITE=${PRODUCT_SITE} ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the interface build failed")
endif()
