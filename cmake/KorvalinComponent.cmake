# Shared build settings for every korvalin component.
#
#   korvalin_add_component(NAME [DEPENDS comp...] [LIBS target...])
#
# Builds the static library korvalin_<NAME> from every .cpp file under
# cpp/<NAME>/ (the folder holding the calling CMakeLists.txt). Headers are
# included with paths rooted at cpp/. DEPENDS names other components,
# LIBS names imported third-party targets.

set(KORVALIN_CPP_ROOT "${PROJECT_SOURCE_DIR}/cpp")

function(korvalin_apply_flags target)
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(KORVALIN_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# Unity (jumbo) builds: the sources of a library, test binary or module are
# compiled a few at a time, each group as one translation unit that includes
# its files, so that the standard library and our own headers are parsed, and
# their inline code instantiated and optimised, once per group rather than
# once per file (the build takes less than half the time).
#
# cmake/unity_groups.py writes the groups when the build starts and whenever
# a source changes: a file joins group hash(path) mod N, where N keeps groups
# at half to all of KORVALIN_UNITY_GROUP_FILES files on average (adding a file
# changes only its own group), unless a name it declares at namespace scope
# for itself (in an anonymous namespace, static, a constant, a type, a macro)
# is declared by a file already there; then it goes on to the next group. N
# grows at configure time when names clash so much that some file fits
# nowhere; an edit that makes a name clash everywhere fails the build once and
# makes the next build configure again. A file that must not share a group at
# all (one that configures a header-only library with macros before including
# it, say) is compiled on its own:
#   korvalin_compile_alone(TARGET file.cpp ...)
# The group files include their members by paths relative to an include
# folder, so that ccache serves a clone in another folder as well.
#
# Every machine makes the same groups: a clash between two sources of one
# group (a name the grouping cannot see, declared by a header one of them
# includes) shows in every developer's build, never first in CI's. Groups of
# up to 32 files parse the shared headers once for many sources, which is what
# a cold build on two processors (CI's budget) needs most: against groups of
# 16 they compile the core library in a fifth less processor time and the
# Python module in a third less (the components whose names clash often keep
# their smaller groups either way); an edit recompiles one group, a minute or
# two at most. -DKORVALIN_UNITY_GROUP_FILES=N chooses for yourself (a build
# folder configured before keeps the number it was configured with).
option(KORVALIN_UNITY_BUILD "Compile sources in groups (unity build)" ON)
set(KORVALIN_UNITY_GROUP_FILES 32 CACHE STRING "Largest average number of source files in a unity group")
find_package(Python3 COMPONENTS Interpreter QUIET)
set(KORVALIN_UNITY_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/unity_groups.py")

function(korvalin_compile_alone target)
  foreach(source IN LISTS ARGN)
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES KORVALIN_COMPILE_ALONE ON)
  endforeach()
endfunction()

# Runs when the folder that made TARGET has been read (see korvalin_unity_build),
# so that every source and every korvalin_compile_alone() call is known.
function(korvalin_make_unity_groups target include_root)
  get_target_property(sources ${target} SOURCES)
  set(members "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE)
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} KORVALIN_COMPILE_ALONE)
    if(path MATCHES "\\.cpp$" AND NOT alone)
      list(APPEND members "${path}")
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 3)
    return()
  endif()
  set(groups 1)
  math(EXPR limit "${groups} * ${KORVALIN_UNITY_GROUP_FILES}")
  while(count GREATER limit)
    math(EXPR groups "${groups} * 2")
    math(EXPR limit "${groups} * ${KORVALIN_UNITY_GROUP_FILES}")
  endwhile()
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${KORVALIN_UNITY_SCRIPT}" plan ${groups} "${include_root}" ${members}
    OUTPUT_VARIABLE groups OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/unity_groups.py could not group the sources of ${target}")
  endif()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  # Touched by the build when an edit needs more groups: configure again
  # (as does a change of the grouping rules).
  set(replan "${folder}/replan")
  if(NOT EXISTS "${replan}")
    file(MAKE_DIRECTORY "${folder}")
    file(TOUCH "${replan}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${replan}" "${KORVALIN_UNITY_SCRIPT}")
  set(outputs "")
  math(EXPR last "${groups} - 1")
  foreach(group RANGE ${last})
    list(APPEND outputs "${folder}/group_${group}.cpp")
  endforeach()
  add_custom_command(
    OUTPUT "${folder}/groups.stamp"
    BYPRODUCTS ${outputs}
    COMMAND "${Python3_EXECUTABLE}" "${KORVALIN_UNITY_SCRIPT}" write "${folder}" ${groups} "${include_root}"
            "${replan}" ${members}
    COMMAND "${CMAKE_COMMAND}" -E touch "${folder}/groups.stamp"
    DEPENDS "${KORVALIN_UNITY_SCRIPT}" ${members}
    COMMENT "Grouping the sources of ${target}"
    VERBATIM)
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${outputs} "${folder}/groups.stamp")
  # GCC warns about a type using the anonymous namespace in any file but the
  # one compiled, which in a group is every source (test fixtures, say).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Groups TARGET's sources once its folder has been read. INCLUDE_ROOT is an
# include folder of TARGET above all of its sources.
function(korvalin_unity_build target include_root)
  if(KORVALIN_UNITY_BUILD AND Python3_Interpreter_FOUND)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL korvalin_make_unity_groups [[${target}]] [[${include_root}]])")
  endif()
endfunction()

function(korvalin_add_component NAME)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target korvalin_${NAME})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${KORVALIN_CPP_ROOT}")
  korvalin_apply_flags(${target})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(${target} PUBLIC korvalin_${dep})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
  korvalin_unity_build(${target} "${KORVALIN_CPP_ROOT}")
  set_property(GLOBAL APPEND PROPERTY KORVALIN_COMPONENTS ${target})
endfunction()

# test_paths.hpp in the build tree: KORVALIN_TEST_DATA_DIR, the absolute path
# of tests/data, for the tests that read fixture files, and KORVALIN_BUILD_DIR,
# the build tree, for the tests that run a built tool.
set(KORVALIN_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
function(korvalin_test_paths_header)
  set(header "${KORVALIN_GENERATED_DIR}/test_paths.hpp")
  set(text "#pragma once\n// Generated by CMake: where the test fixtures are.\n#define KORVALIN_TEST_DATA_DIR \"${PROJECT_SOURCE_DIR}/tests/data\"\n#define KORVALIN_BUILD_DIR \"${PROJECT_BINARY_DIR}\"\n#define KORVALIN_TEST_OUTPUT_ROOT \"${PROJECT_BINARY_DIR}/tests/cpp/output\"\n")
  file(CONFIGURE OUTPUT "${header}" CONTENT "${text}")
endfunction()

# The code under test is the component library, built with the project's
# optimisation; the test files themselves are compiled without optimisation.
# They are the largest part of a cold build, and -O0 compiles them in three
# quarters of the time -O1 takes, while most tests spend their time in the
# libraries. The tests of the components listed in
# KORVALIN_TEST_OPTIMISED_COMPONENTS run the library's header templates
# (the neighbour searches, the BinaryCIF codecs) on large inputs inside the
# test files themselves, where -O0 makes them five times slower and costs
# more test time than it saves compile time: they keep -O1.
set(KORVALIN_TEST_OPTIMISE "-O0" CACHE STRING "Optimisation flag of the test sources in optimised builds")
set(KORVALIN_TEST_OPTIMISED_COMPONENTS "spatial;bcif" CACHE STRING "Components whose test sources are compiled at -O1")
function(korvalin_test_optimisation target level)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND level)
    target_compile_options(${target} PRIVATE ${level})
  endif()
endfunction()

# Most of a test file's compile time is parsing GoogleTest and the standard
# library. Every test binary of one optimisation level is compiled with the
# same flags, so one precompiled header, made by a small program of its own
# that needs nothing but GoogleTest (it is ready before any component library
# is), serves them all. The header is made at the level of the tests that use
# it (GCC predefines __OPTIMIZE__ above -O0 and rejects a header made at
# another level), so each level has its own donor, named in OUT.
function(korvalin_test_pch_donor out level)
  string(MAKE_C_IDENTIFIER "${level}" suffix)
  set(donor korvalin_test_pch${suffix})
  set(${out} ${donor} PARENT_SCOPE)
  if(TARGET ${donor})
    return()
  endif()
  set(source "${KORVALIN_GENERATED_DIR}/test_pch_main.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Generated by CMake: the program that makes the tests' precompiled header.\nint main() { return 0; }\n")
  add_executable(${donor} "${source}")
  korvalin_apply_flags(${donor})
  target_link_libraries(${donor} PRIVATE GTest::gmock GTest::gtest)
  korvalin_test_optimisation(${donor} "${level}")
  target_precompile_headers(${donor} PRIVATE
    <gtest/gtest.h> <algorithm> <array> <cmath> <cstdint> <cstring> <expected> <filesystem> <functional>
    <map> <memory> <optional> <span> <string> <string_view> <unordered_map> <variant> <vector>)
endfunction()

# One GoogleTest binary per component: every *_test.cpp under tests/cpp/<NAME>/.
function(korvalin_add_component_tests NAME)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${NAME}/*_test.cpp")
  if(NOT tests)
    return()
  endif()
  set(target korvalin_${NAME}_tests)
  add_executable(${target} ${tests})
  korvalin_apply_flags(${target})
  # The fixture folder comes from a generated header, not from the compile
  # line: a compile line that names the checkout would keep ccache from
  # reusing the objects of the same sources built in another folder.
  korvalin_test_paths_header()
  set(level "${KORVALIN_TEST_OPTIMISE}")
  if(NAME IN_LIST KORVALIN_TEST_OPTIMISED_COMPONENTS)
    set(level -O1)
  endif()
  korvalin_test_pch_donor(donor "${level}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${KORVALIN_GENERATED_DIR}")
  target_link_libraries(${target} PRIVATE korvalin_${NAME} GTest::gmock GTest::gtest_main)
  korvalin_test_optimisation(${target} "${level}")
  target_precompile_headers(${target} REUSE_FROM ${donor})
  korvalin_unity_build(${target} "${CMAKE_CURRENT_SOURCE_DIR}")
  korvalin_add_test_binary(${target} ${NAME})
endfunction()

# ctest runs each GoogleTest binary as one entry named and labelled NAME
# (`ctest -R core`, `ctest -L core`): one process runs every case of a
# binary, where an entry per case started the binary once for each of its
# three thousand cases and took twice the time. --output-on-failure shows the
# binary's whole log, its end kept when it is long (CTestCustom.cmake, written
# with the tests): the failed cases are listed last, and a case that crashed
# is the last one started. One case is run with
# `build/tests/cpp/korvalin_core_tests --gtest_filter=Suite.Case`.
# -DKORVALIN_CTEST_PER_CASE=ON gives an entry per case instead.
option(KORVALIN_CTEST_PER_CASE "One ctest entry for each test case rather than for each test binary" OFF)
function(korvalin_add_test_binary target name)
  if(KORVALIN_CTEST_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${name})
  else()
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES LABELS ${name})
  endif()
endfunction()
