# Helpers shared by every CMakeLists of the tree.

# kapl_library(NAME DIR [UI] [LIBS ...])
# Builds every .cpp of DIR (non-recursive) into a static library NAME.
function(kapl_library name dir)
  cmake_parse_arguments(K "UI" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${dir}/*.h)
  if(NOT _src)
    # Headers only so far: an interface library, so that dependants link already.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE Qt6::Core ${K_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${_src} ${_hdr})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Qt6::Core ${K_LIBS})
  if(K_UI)
    target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Widgets)
  endif()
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
