# Shared build settings and helpers for the project's libraries, tests and benchmarks.

set(TSLN_WARNING_FLAGS -Wall -Wextra)
set(TSLN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Applies the warning and sanitizer flags to a target of the project's own code.
function(tsln_target_defaults target)
  target_compile_options(${target} PRIVATE ${TSLN_WARNING_FLAGS})
  if(TSLN_SANITIZE)
    target_compile_options(${target} PRIVATE ${TSLN_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${TSLN_SANITIZER_FLAGS})
  endif()
endfunction()

# tsln_add_library(<name> [DEPS <targets>...])
# One static library per src/ folder, built from every source file in that folder.
function(tsln_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tsln_target_defaults(${name})
endfunction()

# tsln_add_test(<name> SOURCES <files>... LIBS <targets>... [GL] [WIDGETS])
# A GoogleTest binary. GL tests get a real 4.5 core context under X (label "gl");
# the others run on Qt's offscreen platform (label "cpu").
function(tsln_add_test name)
  cmake_parse_arguments(ARG "GL;WIDGETS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tsln_target_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_GL)
    target_link_libraries(${name} PRIVATE tsln_testmain_gl ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=xcb")
    set(label gl)
  elseif(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE tsln_testmain_widgets ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=offscreen")
    set(label cpu)
  else()
    target_link_libraries(${name} PRIVATE tsln_testmain_core ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=offscreen")
    set(label cpu)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label} ENVIRONMENT "${env};TSLN_TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/test-output")
endfunction()

# tsln_add_bench(<name> SOURCES <files>... LIBS <targets>...)
# A Google Benchmark program; built by default, run by hand, never by CI.
function(tsln_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tsln_target_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
endfunction()
