# Writes the built-in module table: every module's TypeScript and JavaScript text as string
# literals of hex escapes, so the program carries each file's bytes exactly, whatever characters
# the text holds.
#
#   cmake -DOUTPUT=<file.cc> -DMODULE_DIR=<dir of name.ts> -DJAVASCRIPT_DIR=<dir of name.js>
#         "-DMODULES=<name;...>" -P embed_modules.cmake
#
# The table is kept in bytewise order of the names, as the lookup expects.

set(names ${MODULES})
list(SORT names)
string(REPEAT "[0-9a-f]" 32 sixteen_bytes)

# literal(<file> <out var>): the file's bytes as a string_view initialiser.
function(literal file out)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "built-in module `${name}` has no file ${file}")
  endif()
  file(READ ${file} hex HEX)
  file(SIZE ${file} size)
  string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "\n$" "" escaped "${escaped}")
  string(REPLACE "\n" "\"\n         \"" escaped "${escaped}")
  set(${out} "{\"${escaped}\",\n      ${size}}" PARENT_SCOPE)
endfunction()

set(entries "")
foreach(name IN LISTS names)
  literal(${MODULE_DIR}/${name}.ts source)
  literal(${JAVASCRIPT_DIR}/${name}.js javascript)
  string(APPEND entries "    {\"${name}\",\n     ${source},\n     ${javascript}},\n")
endforeach()

list(LENGTH names count)
set(text "// Generated from builtin-rules/modules/*.ts by strip/ and embed_modules.cmake. Do not edit.
#include <array>
#include <span>

#include \"builtin-rules/builtin_source.h\"

namespace ostrivel::builtin_rules {
namespace {

constexpr std::array<BuiltinModule, ${count}> kModules = {{
${entries}}};

}  // namespace

std::span<const BuiltinModule> builtin_modules() { return kModules; }

}  // namespace ostrivel::builtin_rules
")

file(WRITE ${OUTPUT} "${text}")
