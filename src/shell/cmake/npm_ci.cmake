# Installs the page's packages unless node_modules already matches the lock
# file (npm records its install in node_modules/.package-lock.json), so a
# fresh build folder does not wipe a working node_modules.
#   cmake -DFRONTEND=... -DNPM=... -DSTAMP=... -P npm_ci.cmake
set(_lock "${FRONTEND}/package-lock.json")
set(_installed "${FRONTEND}/node_modules/.package-lock.json")
set(_fresh FALSE)
if(EXISTS "${_installed}" AND EXISTS "${_lock}")
  # IS_NEWER_THAN holds for equal times too: stale only when strictly older.
  if(NOT ("${_lock}" IS_NEWER_THAN "${_installed}" AND NOT "${_installed}" IS_NEWER_THAN "${_lock}"))
    set(_fresh TRUE)
  endif()
endif()
if(NOT _fresh)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND}")
  endif()
endif()
file(TOUCH "${STAMP}")
