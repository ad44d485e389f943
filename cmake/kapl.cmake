# Helpers shared by every CMakeLists of the tree.

# The libraries under src/, from the bottom of the stack to the top.  A library may
# include its own headers and those of the libraries before it in this list, never one
# after it (docs/architecture.md says what each owns).  The layer check below fails the
# build when a file breaks that order.
set(KAPL_LAYERS core lang modules comm sim program directmode modconf firmware tuning editor workbench)

# The folder of the shared modules that the workbench loads on first use (the CAN
# module, comm/canbusmodule.h).
set(KAPL_MODULE_DIR ${PROJECT_BINARY_DIR}/modules)

# kapl_library(NAME [UI] SOURCES file... [LIBS lib...])
# A static library of the listed sources (paths relative to the calling folder).  The
# sources are listed, never globbed: a header added later must be named here, so that
# the build notices it at once.  UI adds the widget modules.
function(kapl_library name)
  cmake_parse_arguments(K "UI" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Qt6::Core ${K_LIBS})
  if(K_UI)
    target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Widgets)
  endif()
  foreach(_s ${K_SOURCES})
    get_filename_component(_abs ${_s} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KAPL_LIBRARY_SOURCES ${_abs})
  endforeach()
endfunction()

# kapl_layer_check()
# Adds a target, part of every build, that checks the includes of all library sources
# against KAPL_LAYERS (cmake/checklayers.cmake).  Called once after every library.
function(kapl_layer_check)
  get_property(_sources GLOBAL PROPERTY KAPL_LIBRARY_SOURCES)
  set(_stamp ${PROJECT_BINARY_DIR}/layer-check.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} "-DLAYERS=${KAPL_LAYERS}" -DSRC=${PROJECT_SOURCE_DIR}/src
            -P ${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_sources} ${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake
    COMMENT "Checking the library layers"
    VERBATIM)
  add_custom_target(kapl_layer_check ALL DEPENDS ${_stamp})
endfunction()

# kapl_test(NAME SOURCES ... LIBS ...)
# A Qt Test executable run offscreen under CTest.
function(kapl_test name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${K_LIBS})
  target_compile_definitions(${name} PRIVATE KAPL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                             KAPL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             KAPL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${K_ENV}"
    TIMEOUT 300)
endfunction()

# kapl_fuzzer(NAME SOURCES ... [LIBS ...])
# A libFuzzer target, built only in a fuzz build (-DKAPL_FUZZ=ON with clang, where
# every library carries the fuzzer's coverage instrumentation and the sanitizers) and
# part of the target kapl_fuzzers.  Its seed corpus is tests/fuzz/seeds/NAME (and
# what tests/fuzz/make-seeds.sh writes); scripts/setup --fuzz runs every target.
function(kapl_fuzzer name)
  if(NOT KAPL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${K_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kapl_fuzzers ${name})
endfunction()
