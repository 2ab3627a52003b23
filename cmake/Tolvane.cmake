# Build helpers shared by every folder.
#
# Compile time is kept down in two ways, both measured on this code:
#  - Batches: the sources of a target are compiled a few at a time, each
#    batch one translation unit that includes its sources, so the headers
#    and the templates they share are parsed and generated once per batch
#    instead of once per file. The batch files name their sources relative
#    to the checkout, so a clone in another folder compiles the very same
#    text and hits the compiler cache.
#  - Precompiled headers: the standard, JSON, fmt (and for tests GoogleTest)
#    headers every file includes are parsed once for all framework libraries
#    and once for all test programs, and the JSON type's members are
#    compiled once for all of them (kit/JsonInstance.h).
# A source with flags of its own (COMPILE_DEFINITIONS, COMPILE_OPTIONS) or
# marked SKIP_UNITY_BUILD_INCLUSION is compiled alone. Names local to a
# source (anonymous namespaces, statics) must be unique within its folder.

# Larger batches cost less in all and more when one file changes. Most of a
# unit's time goes to the templates its sources share (JSON, the standard
# library's, GoogleTest's), which every batch instantiates and compiles
# again: the bridge's 79 sources compile in 46 CPU seconds as one unit and in
# 90 as five of 16, the bridge tests' 80 in 66 as one and in 109 as four of
# 20. Batches of 36 framework sources and of 48 test sources leave most areas
# one unit and cost a cold build on two cores about a tenth less than 18 and
# 24 did; a change to one source recompiles up to twice as much as before
# (a minute for the largest test batch). They are plain variables, not cache
# entries, so that every build folder, old or new, batches alike and a clone
# hits the objects another compiled.
set(TOLVANE_KIT_BATCH 36)
set(TOLVANE_TEST_BATCH 48)

set(TOLVANE_STD_PCH
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <stdexcept> <string> <string_view> <thread> <utility> <vector>)
# kit/JsonInstance.h by its bare name, found through tolvane_json_instance's
# include folder: the generated header then reads the same in every clone.
set(TOLVANE_KIT_PCH ${TOLVANE_STD_PCH} <fmt/format.h> <nlohmann/json.hpp> [["JsonInstance.h"]])
# Where the precompiled headers' JSON type is compiled (kit/JsonInstance.h);
# tolvane_shared_pch links it to every target that uses one of them.
add_library(tolvane_json_instance STATIC ${PROJECT_SOURCE_DIR}/kit/JsonInstance.cpp)
target_include_directories(tolvane_json_instance PUBLIC ${PROJECT_SOURCE_DIR}/kit)
target_link_libraries(tolvane_json_instance PUBLIC nlohmann_json::nlohmann_json)
set(TOLVANE_TEST_PCH ${TOLVANE_KIT_PCH} <gtest/gtest.h> <gmock/gmock.h>)
# The window areas of the app and their tests add the Qt headers they all use.
set(TOLVANE_APP_PCH ${TOLVANE_KIT_PCH}
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QTimer> <QtGui/QColor> <QtGui/QFont>
  <QtGui/QIcon> <QtGui/QImage> <QtGui/QPainter> <QtGui/QPalette> <QtWidgets/QApplication>
  <QtWidgets/QBoxLayout> <QtWidgets/QLabel> <QtWidgets/QMenu> <QtWidgets/QPushButton> <QtWidgets/QWidget>)
set(TOLVANE_APPTEST_PCH ${TOLVANE_APP_PCH} <gtest/gtest.h> <gmock/gmock.h> <QtTest/QTest>)
# Programs (the stand-ins, the fuzz targets) parse the framework's headers
# as its libraries do, but compile as executables, which a library's
# precompiled header does not fit.
set(TOLVANE_PROGRAM_PCH ${TOLVANE_KIT_PCH})
set(TOLVANE_PROGRAM_BATCH ${TOLVANE_KIT_BATCH})
set(TOLVANE_APP_BATCH ${TOLVANE_KIT_BATCH})
set(TOLVANE_APPTEST_BATCH ${TOLVANE_TEST_BATCH})

# Replaces the C++ sources of `target` by batches of at most `size` sources.
function(tolvane_batch_sources target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(alone "")
  set(grouped "")
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.cpp$" OR defs OR opts OR skip OR NOT path MATCHES "^${PROJECT_SOURCE_DIR}/")
      list(APPEND alone ${src})
    else()
      list(APPEND grouped ${path})
    endif()
  endforeach()
  list(LENGTH grouped count)
  if(count LESS 2)
    return()
  endif()
  list(SORT grouped)
  # As many batches as `size` asks, filled evenly and in name order, so that
  # files about one thing share a batch.
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/batches/${target})
  set(outputs "")
  set(index 0)
  foreach(batch RANGE 1 ${batches})
    math(EXPR end "(${count} * ${batch}) / ${batches}")
    set(content "// Generated: one translation unit for these sources.\n")
    while(index LESS end)
      list(GET grouped ${index} path)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR index "${index} + 1")
    endwhile()
    set(output ${dir}/batch${batch}.cpp)
    # Written only when its text changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
    list(APPEND outputs ${output})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${outputs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # A fixture in an anonymous namespace is fine in its own file; the warning
  # only fires because the batch, not the file, is the main source. Only g++
  # has it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Batches the sources of `target` and shares one precompiled header among
# all targets of its kind: KIT (framework libraries and the stand-ins'
# libraries), PROGRAM (executables that are no test) or TEST (test
# programs), every one of which is built with the same flags as the others
# of its kind.
function(tolvane_fast_build target kind)
  tolvane_batch_sources(${target} ${TOLVANE_${kind}_BATCH})
  tolvane_shared_pch(${target} ${kind})
  if(kind STREQUAL "TEST" OR kind STREQUAL "APPTEST")
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE tolvane_test_batches)
  else()
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE tolvane_batches)
  endif()
endfunction()

# The precompiled header of `kind` alone, for a target batched otherwise.
function(tolvane_shared_pch target kind)
  # What the header is made with must be what the target compiles with:
  # -pthread (which the framework's libraries get from GLib's flags) and
  # {fmt}'s definitions, the JSON and {fmt} headers.
  if(NOT kind STREQUAL "TEST" AND NOT kind STREQUAL "APPTEST")
    target_compile_options(${target} PRIVATE -pthread)
    target_link_libraries(${target} PRIVATE Threads::Threads fmt::fmt nlohmann_json::nlohmann_json)
  endif()
  target_link_libraries(${target} PRIVATE tolvane_json_instance)
  get_property(owner GLOBAL PROPERTY TOLVANE_${kind}_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${TOLVANE_${kind}_PCH})
    set_property(GLOBAL PROPERTY TOLVANE_${kind}_PCH_OWNER ${target})
  endif()
endfunction()

# The batches compile at most as many at once as the machine's memory holds:
# the test batches at 4.5 GB each (the largest takes 3.1 GB), the
# framework's, the programs' and the window areas' at 3 GB (the largest
# takes 2 GB), each kind in a pool of its own; the rest of a build runs
# beside them as wide as it is asked to.
cmake_host_system_information(RESULT tolvane_memory QUERY TOTAL_PHYSICAL_MEMORY)
foreach(pool test_batches:4500 batches:3000)
  string(REPLACE ":" ";" pool ${pool})
  list(GET pool 0 name)
  list(GET pool 1 megabytes)
  math(EXPR jobs "${tolvane_memory} / ${megabytes}")
  if(jobs LESS 1)
    set(jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS tolvane_${name}=${jobs})
endforeach()

# One test executable per area: every *Tests.cpp in tests/<path>.
# KIND names the precompiled header's kind (TEST by default; APPTEST for the
# window areas' tests, which build with Qt's flags); ENVIRONMENT adds to each
# test's environment; TIMEOUT, in seconds, replaces the run's own limit for
# the area's tests.
# Links `target` to the framework areas named. The small programs (the
# stand-ins, the command-line tool, the stdio bridge) take the areas' archives
# and so only what they use. A program that links the shared framework
# (TOLVANE_SHARED_KIT on it: every test and benchmark) takes the areas from
# the framework instead: with both, it would carry two copies of an area, each
# with its own state (the main queue, the registries), and which copy a call
# reaches would depend on how the framework's calls are bound.
function(tolvane_link_areas target scope)
  target_link_libraries(${target} ${scope} "$<IF:$<BOOL:$<TARGET_PROPERTY:TOLVANE_SHARED_KIT>>,TolvaneKit,${ARGN}>")
endfunction()

function(tolvane_test_area name dir)
  cmake_parse_arguments(ARG "" "KIND;TIMEOUT" "LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND TEST)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target tests_${name})
  add_executable(${target} ${sources})
  set_property(TARGET ${target} PROPERTY TOLVANE_SHARED_KIT ON)
  target_link_libraries(${target} PRIVATE TolvaneKit tolvane_test_support GTest::gtest GTest::gmock ${ARG_LIBS})
  # Whatever a test starts ends with it (tests/support/lifeline), whose
  # object also holds the programs' main. Its object alone: linking the
  # library would move the framework after the static libraries some areas
  # link, and their globals would then be made twice.
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tolvane_test_lifeline>)
  add_dependencies(${target} lifeline-warden)
  tolvane_fast_build(${target} ${ARG_KIND})
  set(test_environment "")
  foreach(entry ${ARG_ENVIRONMENT})
    string(APPEND test_environment ";${entry}")
  endforeach()
  # Listing a test binary's cases is quick, but on a loaded machine starting
  # a large unoptimised binary can take longer than the 5 s CTest allows.
  # Each test is labelled with its area, so a run can take some areas' tests
  # alone (scripts/tsan).
  # The developer's display belongs to no test: one that shows windows makes
  # a display of its own, so an app that a test opens has none unless given.
  set(timeout_property "")
  if(ARG_TIMEOUT)
    set(timeout_property TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${name} ${timeout_property}
                       ENVIRONMENT "TOLVANE_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};TOLVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};DISPLAY=;WAYLAND_DISPLAY=${test_environment}")
endfunction()

# A program that starts quickly: in the optimised build it is linked with
# lld, which drops the sections nothing reaches before it decides which
# shared libraries are needed, so the dynamic loader maps a dozen libraries
# rather than some 150 (the start of tolvane-cli falls from about 65 ms to
# 20). Elsewhere nothing changes.
find_program(LLD_PROGRAM NAMES ld.lld ld.lld-14)
function(tolvane_lean_program target)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND LLD_PROGRAM)
    target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections -Wl,--as-needed)
  endif()
endfunction()

# Every header of `dir` compiles on its own, as the first and only include of
# a translation unit made for it: a header that uses a type it doesn't
# include breaks the build here, not later in whichever program happens to
# include it first. The units see what `target`'s own sources see, but not
# its precompiled header, which would hide the very includes this is about
# (the window areas' one holds the Qt headers they use). They do get the
# standard library's part of it, precompiled once per KIND (KIT, or APP for
# the window areas, whose flags differ): every framework, app and test unit
# is compiled with those headers already, so leaning on one of them breaks
# no build of the project, and parsing them again took about 40% of the
# check. The units name the header relative to the checkout, so a clone in
# another folder compiles the same text and hits the compiler cache. They
# are built by the target tolvane-header-checks, not by `all`: scripts/build
# builds both, and scripts/test (so CI) compiles the checks while the tests
# run. Each unit compiles again only when its header or something it
# includes changed.
add_custom_target(tolvane-header-checks)
function(tolvane_check_headers target dir)
  set(kind ${ARGV2})
  if(NOT kind)
    set(kind KIT)
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  if(NOT headers)
    return()
  endif()
  set(units "")
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
    set(unit ${PROJECT_BINARY_DIR}/header-checks/${relative}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${relative}\"\n" @ONLY)
    list(APPEND units ${unit})
  endforeach()
  set(check ${target}_headers)
  add_library(${check} OBJECT ${units})
  target_link_libraries(${check} PRIVATE ${target})
  target_include_directories(${check} PRIVATE ${PROJECT_SOURCE_DIR} $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  get_property(owner GLOBAL PROPERTY TOLVANE_CHECK_${kind}_PCH_OWNER)
  if(owner)
    target_precompile_headers(${check} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${check} PRIVATE ${TOLVANE_STD_PCH})
    set_property(GLOBAL PROPERTY TOLVANE_CHECK_${kind}_PCH_OWNER ${check})
  endif()
  add_dependencies(tolvane-header-checks ${check})
  # Whether a header compiles is the front end's to say: its unit is parsed
  # and instantiated, not made into code (cmake/header-check-launcher).
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/header-check-launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  set_target_properties(${check} PROPERTIES EXCLUDE_FROM_ALL ON CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()
