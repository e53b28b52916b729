# What the licence records of the pages are made from (ui/buildtools/licenses):
# the libraries a program links, found by walking its link targets, with the
# header-only ones among them, and the places of the shipped Python
# environment and resources.
#
# dovex_write_license_inputs(<target> <output json> [LOADED_LATER <targets>...])
# writes, at generation time (the libraries the program loads itself when
# first needed, named after LOADED_LATER, counted as linked):
#   files        library files linked (imported targets' files and absolute paths)
#   headerOnly   [target, package configuration file] of libraries without a file
#   names        libraries linked by name (-l…), the toolchain's own among them
#   searchDirs   where the linker looks for those names
#   unresolved   link items nothing could be found for (the records then fail)

function(_dovex_license_walk item)
  # A generator expression that only limits where an item applies.
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
  get_property(seen GLOBAL PROPERTY _DOVEX_LICENSE_SEEN)
  if(item IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_SEEN "${item}")

  if(TARGET ${item})
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    set(next)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
      get_target_property(own ${item} LINK_LIBRARIES)
      if(own)
        list(APPEND next ${own})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND next ${interface})
    endif()
    if(imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_FILES "$<TARGET_FILE:${item}>")
    elseif(imported AND NOT interface)
      # Nothing to link: headers alone, or nothing at all (Threads with a C
      # library that has them built in).
      get_target_property(includes ${item} INTERFACE_INCLUDE_DIRECTORIES)
      if(includes)
        string(REGEX REPLACE "::.*$" "" package "${item}")
        if(${package}_CONFIG)
          set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_HEADERS "[\"${item}\", \"${${package}_CONFIG}\"]")
        else()
          set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_UNRESOLVED "${item}")
        endif()
      endif()
    endif()
    foreach(child IN LISTS next)
      _dovex_license_walk("${child}")
    endforeach()
  elseif(IS_ABSOLUTE "${item}")
    set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_FILES "${item}")
  elseif(item MATCHES "^-l(.+)$")
    set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_NAMES "${CMAKE_MATCH_1}")
  elseif(item MATCHES "^-")
    # A flag such as -pthread links nothing of its own.
  elseif(item MATCHES "^[A-Za-z0-9_.+-]+$")
    set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_NAMES "${item}")
  else()
    set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_UNRESOLVED "${item}")
  endif()
endfunction()

function(_dovex_json_list out)
  set(quoted)
  foreach(value IN LISTS ARGN)
    list(APPEND quoted "\"${value}\"")
  endforeach()
  list(JOIN quoted ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(dovex_write_license_inputs target output)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LOADED_LATER")
  set_property(GLOBAL PROPERTY _DOVEX_LICENSE_SEEN)
  set_property(GLOBAL PROPERTY _DOVEX_LICENSE_FILES)
  set_property(GLOBAL PROPERTY _DOVEX_LICENSE_HEADERS)
  set_property(GLOBAL PROPERTY _DOVEX_LICENSE_NAMES)
  set_property(GLOBAL PROPERTY _DOVEX_LICENSE_UNRESOLVED)
  _dovex_license_walk(${target})
  foreach(loaded IN LISTS arg_LOADED_LATER)
    _dovex_license_walk(${loaded})
  endforeach()
  # The C and C++ runtime the compiler links into every program.
  foreach(name IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    set_property(GLOBAL APPEND PROPERTY _DOVEX_LICENSE_NAMES "${name}")
  endforeach()

  get_property(files GLOBAL PROPERTY _DOVEX_LICENSE_FILES)
  get_property(headers GLOBAL PROPERTY _DOVEX_LICENSE_HEADERS)
  get_property(names GLOBAL PROPERTY _DOVEX_LICENSE_NAMES)
  get_property(unresolved GLOBAL PROPERTY _DOVEX_LICENSE_UNRESOLVED)
  list(REMOVE_DUPLICATES names)
  _dovex_json_list(files_json ${files})
  list(JOIN headers ", " headers_joined)
  _dovex_json_list(names_json ${names})
  _dovex_json_list(dirs_json ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
  _dovex_json_list(unresolved_json ${unresolved})
  file(GENERATE OUTPUT ${output} CONTENT "{
  \"program\": \"${target}\",
  \"files\": ${files_json},
  \"headerOnly\": [${headers_joined}],
  \"names\": ${names_json},
  \"searchDirs\": ${dirs_json},
  \"unresolved\": ${unresolved_json},
  \"pythonEnvironment\": \"${DOVEX_PYTHON_ENV}\",
  \"resources\": \"${CMAKE_SOURCE_DIR}/resources\",
  \"setupScript\": \"${CMAKE_SOURCE_DIR}/scripts/setup.sh\"
}
")
endfunction()
