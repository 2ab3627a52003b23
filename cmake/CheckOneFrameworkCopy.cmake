# Fails when a program links the shared framework and also one of the
# framework's area archives: it would then carry two copies of that area's
# code and state (the main queue, the registries), and the framework, whose
# calls are bound to itself, would use its own copy while the program used
# the other. Reads the link statements of the build's Ninja file.
#
#   cmake -DNINJA_FILE=<build>/build.ninja -P CheckOneFrameworkCopy.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT NINJA_FILE OR NOT EXISTS "${NINJA_FILE}")
  message(FATAL_ERROR "Usage: cmake -DNINJA_FILE=<build>/build.ninja -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
# Each link statement sets its libraries, then its output.
file(STRINGS "${NINJA_FILE}" lines REGEX "^  (LINK_LIBRARIES|TARGET_FILE) = ")
set(libraries "")
set(programs 0)
set(faults "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  LINK_LIBRARIES = (.*)$")
    set(libraries "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  TARGET_FILE = (.*)$")
    set(program "${CMAKE_MATCH_1}")
    if(libraries MATCHES "libTolvaneKit\\.so")
      math(EXPR programs "${programs} + 1")
      string(REGEX MATCHALL "lib(t[kpb]_[A-Za-z0-9_]+)\\.a" archives "${libraries}")
      if(archives)
        list(REMOVE_DUPLICATES archives)
        list(JOIN archives " " archives)
        string(APPEND faults "  ${program}: ${archives}\n")
      endif()
    endif()
    set(libraries "")
  endif()
endforeach()
if(programs EQUAL 0)
  message(FATAL_ERROR "No program in ${NINJA_FILE} links the shared framework: the check read nothing")
endif()
if(faults)
  message(FATAL_ERROR "Programs that link the shared framework and area archives beside it "
                      "(link the areas with tolvane_link_areas):\n${faults}")
endif()
message(STATUS "${programs} programs link the shared framework, none an area archive beside it")
