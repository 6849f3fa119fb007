# Shared compile settings and helpers for the project's modules.

add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})

# Warnings as errors, for CI (.ci/run sets WERROR=1 in the environment) or with
# -DWERROR=ON: off by default, so that a newer compiler's new warnings do not stop
# anyone's build.
option(WERROR "Treat the project's warnings as errors" OFF)
if(WERROR OR "$ENV{WERROR}")
  target_compile_options(project_options INTERFACE -Werror)
endif()

if(SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# project_module(NAME SOURCES ... [PUBLIC ...] [LINK ...])
# A static library for one module, compiled with the project's warnings. LINK names
# what only its sources use; PUBLIC what its own headers include, which every module
# that links it then sees too. Nothing else travels: a module that includes a header
# links that header's module itself.
function(project_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC project_options ${ARG_PUBLIC} PRIVATE ${ARG_LINK})
endfunction()

# project_header_module(NAME [LINK ...]): a module that is headers only; what it links,
# its headers include.
function(project_header_module name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE project_options ${ARG_LINK})
endfunction()

# project_test(NAME SOURCES ... [LINK ...])
# A GoogleTest binary registered with CTest, one CTest entry per test case; nothing when
# BUILD_TESTING is off.
function(project_test name)
  if(FUZZ OR NOT BUILD_TESTING)
    return()  # the fuzz tree (fuzz/) and a run-only build have no unit tests
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE project_options GTest::gtest GTest::gtest_main ${ARG_LINK})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "PROJECT_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
