# telvar_thrift_generate(TARGET <library> IDL <file.thrift> [SERVICES <name>...] [CONSTANTS] [INCLUDES <dir>...]
#                        [VARIANT <name>] [FIXUP <script.cmake>])
#
# Generates C++ from an interface definition at build time, adds the sources to <library> and its
# output folder to the library's public include path. Every generated processor and client is
# brought to the system's call conventions by ThriftPostProcess.cmake; link the library with `rpc`.
#   SERVICES   the services the file defines (one <Service>.h/.cpp pair each)
#   CONSTANTS  the file defines constants (<name>_constants.h/.cpp)
#   INCLUDES   folders searched for the definitions that the file includes (rpc/ always is)
#   VARIANT    generates into its own folder, so that one file can be built more than once
#   FIXUP      a further `cmake -P` script run with -DFILE=<path> on every generated file
set(TELVAR_RPC_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
find_program(THRIFT_COMPILER thrift REQUIRED)

function(telvar_thrift_generate)
  cmake_parse_arguments(G "CONSTANTS" "TARGET;IDL;VARIANT;FIXUP" "SERVICES;INCLUDES" ${ARGN})
  get_filename_component(idl ${G_IDL} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/thrift/${stem})
  if(G_VARIANT)
    set(out ${out}-${G_VARIANT})
  endif()

  set(headers ${out}/${stem}_types.h)
  set(sources ${out}/${stem}_types.cpp)
  if(G_CONSTANTS)
    list(APPEND headers ${out}/${stem}_constants.h)
    list(APPEND sources ${out}/${stem}_constants.cpp)
  endif()
  set(fixups)
  foreach(service IN LISTS G_SERVICES)
    list(APPEND headers ${out}/${service}.h)
    list(APPEND sources ${out}/${service}.cpp)
    list(APPEND fixups COMMAND ${CMAKE_COMMAND} -DHEADER=${out}/${service}.h -DSOURCE=${out}/${service}.cpp
         -P ${TELVAR_RPC_DIR}/cmake/ThriftPostProcess.cmake)
  endforeach()

  set(fixupDepends)
  if(G_FIXUP)
    get_filename_component(G_FIXUP ${G_FIXUP} ABSOLUTE)
    set(fixupDepends ${G_FIXUP})
    foreach(file IN LISTS headers sources)
      list(APPEND fixups COMMAND ${CMAKE_COMMAND} -DFILE=${file} -P ${G_FIXUP})
    endforeach()
  endif()

  set(includeFlags -I ${TELVAR_RPC_DIR})
  foreach(dir IN LISTS G_INCLUDES)
    list(APPEND includeFlags -I ${dir})
  endforeach()

  add_custom_command(
    OUTPUT ${headers} ${sources}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${THRIFT_COMPILER} --gen cpp:pure_enums,no_skeleton ${includeFlags} -out ${out} ${idl}
    ${fixups}
    DEPENDS ${idl} ${TELVAR_RPC_DIR}/cmake/ThriftPostProcess.cmake ${fixupDepends}
    COMMENT "Generating RPC code from ${stem}.thrift"
    VERBATIM)
  # Generated units build one by one, in parallel: merged into one, they held back everything that links them.
  set_source_files_properties(${sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${G_TARGET} PRIVATE ${sources} ${headers})
  target_include_directories(${G_TARGET} PUBLIC ${out})
endfunction()
