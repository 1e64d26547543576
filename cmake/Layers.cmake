# One library per folder of src/, each naming the folders it may use; a build step of every
# library checks its files' #include lines against those declarations, so a wrong include fails
# the build (cmake/check_layers.py). All sources include by path from src/, which is why include
# directories alone cannot keep the layers apart.
#
#   quorvane_library(quorvane_platform_http
#     HEADERS http.h
#     SOURCES http.cpp
#     POSIX_SOURCES curl_http.cpp          # compiled on Linux
#     WIN32_SOURCES winhttp_http.cpp       # compiled on Windows; both sides' includes are checked
#     DEPENDS quorvane_platform quorvane_platform_url quorvane_platform_win32_text
#     EXPORTS quorvane_platform            # dependencies whose headers its own headers hand on
#     LINKS CURL::libcurl)                 # libraries from outside src/
#
# A file of the folder may include the folder's own headers and those of its direct DEPENDS, and
# of what those re-export (EXPORTS, a subset of DEPENDS): a dependency's dependencies are not
# reached through it otherwise, so each library names what it uses. Every C++ file of a folder
# must be listed by one of the folder's libraries, so none escapes the check. DEPENDS that form a
# cycle fail the configure step, naming the cycle.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUORVANE_LAYER_ROOT ${CMAKE_SOURCE_DIR}/src)
set(QUORVANE_LAYERS_FILE ${CMAKE_BINARY_DIR}/layers.json)
set(QUORVANE_LAYER_CHECKER ${CMAKE_CURRENT_LIST_DIR}/check_layers.py)

# Everything in src/ includes by path from src/.
add_library(quorvane_source_root INTERFACE)
target_include_directories(quorvane_source_root INTERFACE ${QUORVANE_LAYER_ROOT})

function(quorvane_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;SOURCES;POSIX_SOURCES;WIN32_SOURCES;DEPENDS;EXPORTS;LINKS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(WIN32)
    set(compiled ${arg_SOURCES} ${arg_WIN32_SOURCES})
  else()
    set(compiled ${arg_SOURCES} ${arg_POSIX_SOURCES})
  endif()
  if(compiled)
    add_library(${name} STATIC ${compiled} ${arg_HEADERS})
    target_link_libraries(${name} PUBLIC quorvane_source_root ${arg_DEPENDS} ${arg_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE quorvane_source_root ${arg_DEPENDS} ${arg_LINKS})
  endif()
  quorvane_check_layers(${name} _LIBRARY
    FILES ${arg_HEADERS} ${arg_SOURCES} ${arg_POSIX_SOURCES} ${arg_WIN32_SOURCES}
    DEPENDS ${arg_DEPENDS}
    EXPORTS ${arg_EXPORTS})
endfunction()

# The include check alone, for a target made otherwise (an executable, a module): FILES are its
# files of this folder, DEPENDS the libraries whose folders they may include.
function(quorvane_check_layers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "_LIBRARY" "" "FILES;DEPENDS;EXPORTS")
  file(RELATIVE_PATH folder ${QUORVANE_LAYER_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set(files)
  foreach(file IN LISTS arg_FILES)
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Generated files (the build's own) are not checked.
    cmake_path(IS_PREFIX QUORVANE_LAYER_ROOT "${path}" NORMALIZE in_sources)
    if(in_sources)
      list(APPEND files ${path})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_LAYERS ${target})
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_FOLDER_${target} "${folder}")
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_DEPENDS_${target} "${arg_DEPENDS}")
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_EXPORTS_${target} "${arg_EXPORTS}")
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_FILES_${target} "${files}")
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_LIST_${target} "${CMAKE_CURRENT_LIST_FILE}")
  set_property(GLOBAL PROPERTY QUORVANE_LAYER_IS_LIBRARY_${target} ${arg__LIBRARY})

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${QUORVANE_LAYER_CHECKER} ${QUORVANE_LAYERS_FILE} ${target} ${stamp}
    DEPENDS ${QUORVANE_LAYER_CHECKER} ${QUORVANE_LAYERS_FILE} ${files}
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}-includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}-includes)
endfunction()

# Writes what every library declared, once all of them are known (the end of the top-level list);
# rewritten only when it changes, so the checks run again only then or when their files change.
function(_quorvane_write_layers)
  get_property(targets GLOBAL PROPERTY QUORVANE_LAYERS)
  set(entries)
  foreach(target IN LISTS targets)
    get_property(folder GLOBAL PROPERTY QUORVANE_LAYER_FOLDER_${target})
    get_property(depends GLOBAL PROPERTY QUORVANE_LAYER_DEPENDS_${target})
    get_property(exports GLOBAL PROPERTY QUORVANE_LAYER_EXPORTS_${target})
    get_property(files GLOBAL PROPERTY QUORVANE_LAYER_FILES_${target})
    get_property(list_file GLOBAL PROPERTY QUORVANE_LAYER_LIST_${target})
    get_property(is_library GLOBAL PROPERTY QUORVANE_LAYER_IS_LIBRARY_${target})
    if(is_library)
      set(is_library true)
    else()
      set(is_library false)
    endif()
    foreach(dependency IN LISTS depends)
      get_property(dependency_is_library GLOBAL PROPERTY QUORVANE_LAYER_IS_LIBRARY_${dependency})
      if(NOT dependency IN_LIST targets OR NOT dependency_is_library)
        message(FATAL_ERROR "${target} (${list_file}) DEPENDS on ${dependency}, which is no library of src/")
      endif()
    endforeach()
    list(TRANSFORM depends PREPEND "\"")
    list(TRANSFORM depends APPEND "\"")
    list(JOIN depends ", " depends)
    list(TRANSFORM exports PREPEND "\"")
    list(TRANSFORM exports APPEND "\"")
    list(JOIN exports ", " exports)
    list(TRANSFORM files PREPEND "\"")
    list(TRANSFORM files APPEND "\"")
    list(JOIN files ", " files)
    list(APPEND entries "  \"${target}\": {\"folder\": \"${folder}\", \"library\": ${is_library}, \"list\": \"${list_file}\",\n    \"depends\": [${depends}], \"exports\": [${exports}],\n    \"files\": [${files}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  set(content "{\"root\": \"${QUORVANE_LAYER_ROOT}\", \"libraries\": {\n${entries}\n}}\n")
  # A cycle fails here, at configure time, rather than as a confusing link or include error.
  set(configured ${CMAKE_BINARY_DIR}/layers-configured.json)
  file(WRITE ${configured} "${content}")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${QUORVANE_LAYER_CHECKER} --cycles ${configured}
                  RESULT_VARIABLE cycle_check ERROR_VARIABLE cycle_message)
  if(NOT cycle_check EQUAL 0)
    message(FATAL_ERROR "${cycle_message}")
  endif()
  file(GENERATE OUTPUT ${QUORVANE_LAYERS_FILE} CONTENT "${content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quorvane_write_layers)
