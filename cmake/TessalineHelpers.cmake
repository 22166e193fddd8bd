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

# Unity builds: the files of a library or test binary are compiled in batches of a few files each,
# so that the headers they share (Qt, GoogleTest) are compiled once per batch; this halves a cold
# build. Files of one target therefore share a translation unit: a name at file scope (in an
# anonymous namespace or static) must be unique within the target (a helper two files need goes
# into one shared header), and a file includes what it uses. A file that cannot share a batch gets
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) # <why>
# TSLN_UNITY=OFF compiles file by file (quicker rebuilds while editing one file).
option(TSLN_UNITY "Compile the files of each library and test binary in batches" ON)
set(TSLN_UNITY_BATCH_SIZE 16 CACHE STRING "Files per batch of a unity build")

function(tsln_use_unity target)
  if(TSLN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TSLN_UNITY_BATCH_SIZE})
  endif()
endfunction()

# tsln_add_library(<name> [SOURCES <files>...] [EXCLUDE <files>...] [DEPS <targets>...])
# One static library per src/ folder, built from every source file in that folder. A folder that also
# holds a small library of its own (one that lower folders link without the rest) names its files in
# SOURCES and leaves them out of the folder library with EXCLUDE; a listed .cpp brings its .h along.
function(tsln_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.qrc)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|qrc)$")
  endif()
  list(TRANSFORM ARG_EXCLUDE PREPEND ${dir}/ OUTPUT_VARIABLE excluded)
  list(TRANSFORM excluded REPLACE "\\.cpp$" ".h" OUTPUT_VARIABLE excluded_headers)
  list(REMOVE_ITEM sources ${excluded} "")
  if(NOT sources)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  if(ARG_SOURCES)
    set(headers "")
    foreach(source IN LISTS sources)
      string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
      if(NOT header STREQUAL source AND EXISTS ${header})
        list(APPEND headers ${header})
      endif()
    endforeach()
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    list(REMOVE_ITEM headers ${excluded_headers} "")
  endif()
  # With Ninja, moc reruns only when a file it scanned last time changes, so a newly added Q_OBJECT
  # header would never be moc'ed in an existing build tree. A generated header naming every file of
  # the library is rewritten whenever that list changes, and moc scans it, so the list change
  # reruns moc.
  set(file_list ${sources} ${headers})
  list(JOIN file_list "\n// " file_list_text)
  set(sources_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.h)
  file(CONFIGURE OUTPUT ${sources_stamp} CONTENT "// Generated list of the files of ${name}.\n// ${file_list_text}\n")
  add_library(${name} STATIC ${sources} ${headers} ${sources_stamp})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tsln_target_defaults(${name})
  tsln_use_unity(${name})
endfunction()

# A binary that hangs is stopped after this many seconds; the longest binaries take a few minutes
# on two loaded cores, and up to an hour in the sanitizer build of every test.
if(TSLN_SANITIZE AND NOT TSLN_CPU_TESTS_ONLY)
  set(TSLN_TEST_BINARY_TIMEOUT 7200)
else()
  set(TSLN_TEST_BINARY_TIMEOUT 1800)
endif()

# Compile options for the test binaries' own files only, after the build type's flags (the test
# command gives -O1: most of a test binary's compile time is the optimiser's, on test code that runs
# for a moment, while the libraries under test keep the build type's optimisation).
set(TSLN_TEST_CODE_OPTIONS "" CACHE STRING "Compile options added to the files of the test binaries")

# tsln_add_test(<name> SOURCES <files>... LIBS <targets>... [GL] [GL_WIDGETS] [WIDGETS])
# A GoogleTest binary. GL tests get a real 4.5 core context under X (label "gl"); GL widget tests
# get a QApplication with the 4.5 core default format, also under X (label "gl");
# the others run on Qt's offscreen platform (label "cpu"). Each test under X asks ctest for an X
# display of its own (resource "displays", handed out when ctest gets the resource spec file that
# scripts/test.sh writes; tests/support/TestDisplay.h): windows of two tests on one display take the
# window activation from each other.
# ctest runs each binary whole, its cases in a new random order each run (the seed is printed on the
# first line), so that no case passes only because it runs alone or after a certain other case; a
# failing order is repeated with --gtest_shuffle --gtest_random_seed=<seed>. ctest starts tests in
# descending COST (a fresh build tree has no times of an earlier run): the binaries under X cost
# more and start first, and a binary that runs for minutes gets its seconds on two cores as its COST
# in its folder, so that it starts before the rest instead of running alone at the end.
function(tsln_add_test name)
  cmake_parse_arguments(ARG "GL;GL_WIDGETS;WIDGETS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tsln_target_defaults(${name})
  tsln_use_unity(${name})
  target_compile_options(${name} PRIVATE ${TSLN_TEST_CODE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_GL_WIDGETS)
    target_link_libraries(${name} PRIVATE tsln_testmain_glwidgets ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=xcb")
    set(label gl)
    set(resources RESOURCE_GROUPS displays:1)
  elseif(ARG_GL)
    target_link_libraries(${name} PRIVATE tsln_testmain_gl ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=xcb")
    set(label gl)
    set(resources RESOURCE_GROUPS displays:1)
  elseif(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE tsln_testmain_widgets ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=offscreen")
    set(label cpu)
    set(resources "")
  else()
    target_link_libraries(${name} PRIVATE tsln_testmain_core ${ARG_LIBS})
    set(env "QT_QPA_PLATFORM=offscreen")
    set(label cpu)
    set(resources "")
  endif()
  if(label STREQUAL "gl")
    set(cost 10)
  else()
    set(cost 1)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_shuffle WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${label} ENVIRONMENT "${env}" COST ${cost}
    TIMEOUT ${TSLN_TEST_BINARY_TIMEOUT} ${resources})
  # Every case is also a test of its own, named Suite.Case, so that `ctest -R Case` runs one case
  # and a failure names it. They carry the label "case" alone: the test command runs the binaries
  # whole (-LE case), which keeps the start-up of a GL context to one per binary and shuffles the
  # cases' order. The list is read from the binary when ctest starts, so no display is needed at
  # build time.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS case ENVIRONMENT "${env}" TIMEOUT ${TSLN_TEST_BINARY_TIMEOUT} ${resources})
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

# tsln_add_folder_benches(LIBS <targets>...)
# Every <Name>Bench.cpp of the calling bench/ folder becomes its own program tsln_bench_<Name>.
function(tsln_add_folder_benches)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp)
  foreach(f IN LISTS benches)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "Bench$" "" stem ${stem})
    tsln_add_bench(tsln_bench_${stem} SOURCES ${f} LIBS ${ARG_LIBS})
  endforeach()
endfunction()

# The binary a test file joins follows from its name alone, so a misspelt suffix (FooGLTest.cpp,
# FooWidgetTests.cpp) would build the file into the wrong binary, or into none, without a word: such
# a name stops the configure. Test files end in exactly Test.cpp, GlTest.cpp, GlWidgetTest.cpp or
# WidgetTest.cpp; helpers name no test kind at their end.
function(tsln_check_test_file_names tests helpers)
  set(kinds GlWidget Widget Gl)
  foreach(f IN LISTS tests)
    get_filename_component(file ${f} NAME)
    string(REGEX REPLACE "Test\\.cpp$" "" stem ${file})
    string(TOLOWER "${stem}" lower)
    foreach(kind IN LISTS kinds)
      string(TOLOWER ${kind} kind_lower)
      if(lower MATCHES "${kind_lower}$")
        string(LENGTH "${kind}" n)
        string(LENGTH "${stem}" len)
        math(EXPR at "${len} - ${n}")
        string(SUBSTRING "${stem}" ${at} -1 written)
        if(NOT written STREQUAL kind)
          message(FATAL_ERROR "${f}: \"${written}Test.cpp\" is no test kind; a test file ends in Test.cpp, "
                              "GlTest.cpp, GlWidgetTest.cpp or WidgetTest.cpp exactly")
        endif()
        break()
      endif()
    endforeach()
  endforeach()
  foreach(f IN LISTS helpers)
    get_filename_component(file ${f} NAME)
    if(file MATCHES "[Tt][Ee][Ss][Tt][Ss]?\\.cpp$")
      message(FATAL_ERROR "${f}: a test file ends in Test.cpp, GlTest.cpp, GlWidgetTest.cpp or WidgetTest.cpp "
                          "exactly; this one would build into no test binary")
    endif()
  endforeach()
endfunction()

# tsln_add_folder_tests(<folder> LIBS <targets>... [GROUP <name> <files>...])
# Collects a tests/<folder>/ directory by file name, so that several people can add tests to one
# folder without editing its CMakeLists.txt: *GlTest.cpp -> tsln_<folder>_gltests (GL),
# *GlWidgetTest.cpp -> tsln_<folder>_glwidgettests (GL widgets under X),
# *WidgetTest.cpp -> tsln_<folder>_widgettests, every other *Test.cpp -> tsln_<folder>_tests.
# Extra non-test sources (*Fixtures.cpp, helpers) are linked into every binary of the folder.
# GROUP names test files of the folder that build into binaries of their own, sorted by kind the
# same way: tsln_<folder>_<name>_glwidgettests and so on. It splits a binary that runs for minutes,
# so that two cores run its halves side by side instead of one core running it alone at the end.
function(tsln_add_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;GROUP" ${ARGN})
  list(APPEND ARG_LIBS tsln_test_fixtures)
  file(GLOB all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM helpers ${all_tests} "")
  tsln_check_test_file_names("${all_tests}" "${helpers}")
  set(group_tests "")
  if(ARG_GROUP)
    list(POP_FRONT ARG_GROUP group)
    foreach(f IN LISTS ARG_GROUP)
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      if(NOT f IN_LIST all_tests)
        message(FATAL_ERROR "${f}: named in the test group \"${group}\" but no test file of the folder")
      endif()
      list(APPEND group_tests ${f})
    endforeach()
    list(REMOVE_ITEM all_tests ${group_tests})
    tsln_add_test_binaries(tsln_${folder}_${group} "${group_tests}" "${helpers}" "${ARG_LIBS}")
  endif()
  tsln_add_test_binaries(tsln_${folder} "${all_tests}" "${helpers}" "${ARG_LIBS}")
endfunction()

# The binaries <prefix>_tests, _widgettests, _gltests and _glwidgettests of tsln_add_folder_tests,
# each of the kinds that has test files.
function(tsln_add_test_binaries prefix tests helpers libs)
  set(gl_tests "")
  set(gl_widget_tests "")
  set(widget_tests "")
  set(cpu_tests "")
  foreach(f IN LISTS tests)
    if(f MATCHES "GlTest\\.cpp$")
      list(APPEND gl_tests ${f})
    elseif(f MATCHES "GlWidgetTest\\.cpp$")
      list(APPEND gl_widget_tests ${f})
    elseif(f MATCHES "WidgetTest\\.cpp$")
      list(APPEND widget_tests ${f})
    else()
      list(APPEND cpu_tests ${f})
    endif()
  endforeach()
  if(TSLN_CPU_TESTS_ONLY)
    set(widget_tests "")
    set(gl_tests "")
    set(gl_widget_tests "")
  endif()
  if(TSLN_SKIP_SANITIZED_TESTS AND TSLN_FOLDER_SANITIZED)
    set(cpu_tests "")
  endif()
  if(cpu_tests)
    tsln_add_test(${prefix}_tests SOURCES ${cpu_tests} ${helpers} LIBS ${libs})
  endif()
  if(widget_tests)
    tsln_add_test(${prefix}_widgettests WIDGETS SOURCES ${widget_tests} ${helpers} LIBS ${libs})
  endif()
  if(gl_tests)
    tsln_add_test(${prefix}_gltests GL SOURCES ${gl_tests} ${helpers} LIBS ${libs})
  endif()
  if(gl_widget_tests)
    tsln_add_test(${prefix}_glwidgettests GL_WIDGETS SOURCES ${gl_widget_tests} ${helpers} LIBS ${libs})
  endif()
endfunction()
