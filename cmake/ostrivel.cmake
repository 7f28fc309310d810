# Helpers shared by the folders: one static library per folder, tests beside the code.

set(OSTRIVEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # QuickJS's value macros (JS_UNDEFINED, JS_EXCEPTION) are C compound literals.
  list(APPEND OSTRIVEL_WARNINGS -Wno-c99-extensions)
endif()
if(OSTRIVEL_WERROR)
  list(APPEND OSTRIVEL_WARNINGS -Werror)
endif()

# ostrivel_library(<name> [DEPS <targets>...])
# Builds every *.cc of the calling folder except *_test.cc into ostrivel_<name>.
function(ostrivel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  set(target ostrivel_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${OSTRIVEL_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ostrivel_tests(<name> [LOADS_PROJECTS] [DEPS <targets>...])
# Builds every *_test.cc of the calling folder into one test binary, discovered by CTest.
# LOADS_PROJECTS: the binary loads projects, with the time limits that no config chooses lifted
# (engine/testing_time_limits.h).
function(ostrivel_tests name)
  if(NOT OSTRIVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "LOADS_PROJECTS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${OSTRIVEL_WARNINGS})
  target_link_libraries(${target} PRIVATE ostrivel_${name} ostrivel_testing ${ARG_DEPS}
                                          GTest::gtest GTest::gtest_main GTest::gmock)
  if(ARG_LOADS_PROJECTS)
    target_link_libraries(${target} PRIVATE ostrivel_untimed)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
