# One static library per subsystem folder, made of the .cpp files directly in it.
# A folder with no sources yet makes no library, so the layout grows with the code.
#
#   kr_subsystem(engine/core SUBDIRS cm vm net LIBS PkgConfig::MINIZIP ZLIB::ZLIB)
#
# SUBDIRS names subfolders whose sources belong to the same library (a large subsystem
# split into modules that stay one library).
#
# defines the target engine_core (folder path with '/' turned into '_'), links it to the
# libraries below it that cmake/layers.txt names (its "lib" line), and appends it to the global
# list KR_ENGINE_LIBS or KR_COMPILER_LIBS.

# The table of directions (see the file's head): read once, as the list KR_LAYER_LINES.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt KR_LAYER_LINES REGEX "^lib ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)

# The folders the table puts directly under library folder dir, as a list in <out>.
function(kr_layer_below out dir)
  set(found FALSE)
  set(deps)
  foreach(line ${KR_LAYER_LINES})
    string(REGEX REPLACE "#.*$" "" line "${line}")
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words kind first)
    if(kind STREQUAL "lib" AND first STREQUAL dir)
      set(found TRUE)
      list(APPEND deps ${words})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${dir} has no lib line in cmake/layers.txt")
  endif()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

function(kr_subsystem dir)
  cmake_parse_arguments(ARG "" "" "LIBS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${dir}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")   # program entry files stay out of the library
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name ${dir})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kr_layer_below(below ${dir})
  foreach(dep ${below})
    string(REPLACE "/" "_" dep ${dep})
    target_link_libraries(${name} PUBLIC $<TARGET_NAME_IF_EXISTS:${dep}>)
  endforeach()
  if(dir STREQUAL "common")   # code both programs link
    set_property(GLOBAL APPEND PROPERTY KR_ENGINE_LIBS ${name})
    set_property(GLOBAL APPEND PROPERTY KR_COMPILER_LIBS ${name})
  elseif(dir MATCHES "^engine")
    set_property(GLOBAL APPEND PROPERTY KR_ENGINE_LIBS ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY KR_COMPILER_LIBS ${name})
  endif()
endfunction()

# The top libraries of one program: those no other library of it stands on. Each library
# links the ones below it (cmake/layers.txt), so CMake orders the rest on the link line and a
# call up into a library that nothing below links fails.
function(kr_program_libs out program)
  if(program STREQUAL "common")
    set(libs common)
  elseif(program STREQUAL "engine")
    get_property(libs GLOBAL PROPERTY KR_ENGINE_LIBS)
  else()
    get_property(libs GLOBAL PROPERTY KR_COMPILER_LIBS)
  endif()
  set(below_any)
  foreach(line ${KR_LAYER_LINES})
    string(REGEX REPLACE "#.*$" "" line "${line}")
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words kind first)
    string(REPLACE "/" "_" first "${first}")
    if(kind STREQUAL "lib" AND first IN_LIST libs)
      foreach(dep ${words})
        string(REPLACE "/" "_" dep ${dep})
        list(APPEND below_any ${dep})
      endforeach()
    endif()
  endforeach()
  set(top)
  foreach(lib ${libs})
    if(NOT lib IN_LIST below_any)
      list(APPEND top ${lib})
    endif()
  endforeach()
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# A program from the one file NAME_main.cpp in its folder, once that file exists.
function(kr_program name dir program)
  set(src ${CMAKE_SOURCE_DIR}/${dir}/${name}_main.cpp)
  if(NOT EXISTS ${src})
    return()
  endif()
  add_executable(${name} ${src})
  kr_program_libs(libs ${program})
  target_link_libraries(${name} PRIVATE ${libs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# One program per <side>/**/NAME_<kind>.cpp below the calling folder (kind: test, bench,
# fuzz), named after its path with '/' turned into '_' (engine/core/cvar_test.cpp becomes
# engine_core_cvar_test) and linked with LIBS. OUTPUT, when given, is the folder the
# programs are written to. The target names are returned in <out>.
function(kr_file_programs out side kind)
  cmake_parse_arguments(ARG "" "OUTPUT" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${side}/*_${kind}.cpp)
  set(names)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.cpp$" "" name ${rel})
    string(REPLACE "/" "_" name ${name})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(ARG_OUTPUT)
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT})
    endif()
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
