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
  set_property(GLOBAL APPEND PROPERTY KORVALIN_COMPONENTS ${target})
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
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE
    KORVALIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KORVALIN_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/output/${NAME}")
  target_link_libraries(${target} PRIVATE korvalin_${NAME} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${NAME})
endfunction()
