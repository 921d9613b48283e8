# Compresses every file under DIST with the brotli tool and writes a C++
# asset table keyed by "/relative/path" to OUT, exposed as FUNC().
#   cmake -DDIST=... -DOUT=... -DFUNC=... -DBROTLI=... -P embed_assets.cmake
foreach(v DIST OUT FUNC BROTLI)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "embed_assets: ${v} not set")
  endif()
endforeach()
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "embed_assets: ${DIST}/index.html does not exist; the page has not been built")
endif()

file(GLOB_RECURSE _files RELATIVE "${DIST}" "${DIST}/*")
list(SORT _files)
set(_tmpdir "${OUT}.d")
file(REMOVE_RECURSE "${_tmpdir}")
file(MAKE_DIRECTORY "${_tmpdir}")

set(_arrays "")
set(_entries "")
set(_i 0)
foreach(rel IN LISTS _files)
  set(_br "${_tmpdir}/${_i}.br")
  execute_process(COMMAND "${BROTLI}" --quality=11 --force --output=${_br} "${DIST}/${rel}"
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "embed_assets: brotli failed on ${rel}: ${_err}")
  endif()
  file(READ "${_br}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const std::uint8_t a${_i}[] = {\n${_bytes}\n};\n")
  string(APPEND _entries "    {\"/${rel}\", a${_i}, sizeof a${_i}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(REMOVE_RECURSE "${_tmpdir}")

file(WRITE "${OUT}.tmp" "// Generated at build time from ${DIST}: Brotli streams keyed by path.
#include \"shell/assets.hpp\"

namespace tolv::shell {
namespace {
${_arrays}
const EmbeddedAsset kEntries[] = {
${_entries}};
}  // namespace

AssetTable ${FUNC}() { return AssetTable(kEntries); }

}  // namespace tolv::shell
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
