# Holds every quoted include of our own headers in the area folders to the
# stacks declared in kit/CMakeLists.txt and app/CMakeLists.txt: a file may
# include headers of its own area and of the areas its area may use, nothing
# else. The app's areas may use the whole framework; the framework includes
# no Qt header at all.
#
#   cmake -DSOURCE_DIR=<checkout> -DSTACK=<build>/kit/AreaStack.cmake
#         [-DAPP_STACK=<build>/app/AppAreaStack.cmake] -P CheckAreaIncludes.cmake
#
# STACK sets `areas` and, per area, `area_folder_<area>` (relative to
# SOURCE_DIR) and `area_allowed_<area>` (every area it may include);
# APP_STACK sets `app_areas` ("app-<folder>") the same way.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT STACK)
  message(FATAL_ERROR "Usage: cmake -DSOURCE_DIR=<checkout> -DSTACK=<AreaStack.cmake> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include(${STACK})
set(kit_areas ${areas})
set(app_areas "")
if(APP_STACK AND EXISTS ${APP_STACK})
  include(${APP_STACK})
  foreach(area ${app_areas})
    list(APPEND area_allowed_${area} ${kit_areas})
  endforeach()
  list(APPEND areas ${app_areas})
endif()

# The area a quoted include names: "area/Type.h" for kit/, "protocols/area/..."
# for the protocol library, and a bare name for a header of the bridge.
# Empty for anything else (a header next to the including file, or not ours).
function(included_area include out)
  set(found "")
  if(include MATCHES "^protocols/([^/]+)/")
    set(candidate ${CMAKE_MATCH_1})
    if(candidate IN_LIST areas AND area_folder_${candidate} STREQUAL "protocols/${candidate}")
      set(found ${candidate})
    endif()
  elseif(include MATCHES "^([^/]+)/")
    set(candidate ${CMAKE_MATCH_1})
    # The app's folders sit beside the framework's on the include path; a
    # name of both (headless) is the app's where the app holds that file.
    if("app-${candidate}" IN_LIST app_areas AND EXISTS ${SOURCE_DIR}/app/${include})
      set(found app-${candidate})
    elseif(candidate IN_LIST areas AND area_folder_${candidate} STREQUAL "kit/${candidate}")
      set(found ${candidate})
    endif()
  elseif(EXISTS ${SOURCE_DIR}/${area_folder_bridge}/${include})
    set(found bridge)
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked_files 0)
set(checked_includes 0)
foreach(area ${areas})
  set(folder ${SOURCE_DIR}/${area_folder_${area}})
  file(GLOB files ${folder}/*.h ${folder}/*.hpp ${folder}/*.c ${folder}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    math(EXPR checked_files "${checked_files} + 1")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    file(STRINGS ${file} lines)
    set(line_number 0)
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      if(area IN_LIST kit_areas AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*(/[^>]*)?)>")
        string(APPEND violations "  ${shown}:${line_number}: #include <${CMAKE_MATCH_1}>: the framework uses no Qt\n")
        continue()
      endif()
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(include ${CMAKE_MATCH_1})
      included_area("${include}" target)
      if(NOT target OR target STREQUAL area)
        continue()
      endif()
      math(EXPR checked_includes "${checked_includes} + 1")
      if(NOT target IN_LIST area_allowed_${area})
        string(REPLACE ";" " " allowed "${area_allowed_${area}}")
        if(NOT allowed)
          set(allowed "nothing of ours")
        endif()
        string(APPEND violations
               "  ${shown}:${line_number}: #include \"${include}\": area ${area} may not use ${target}"
               " (it may use: ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that go against the stacks declared in kit/CMakeLists.txt and app/CMakeLists.txt:\n${violations}"
                      "Move the code to the area it belongs in, or give the lower area an interface that the"
                      " higher one supplies.")
endif()
message(STATUS "${checked_includes} includes between areas in ${checked_files} files follow the declared stack")
