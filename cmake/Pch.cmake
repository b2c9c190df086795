# Precompiled headers shared by every target outside the platform and the engine (which include Linux
# headers and, for the engine, build with hidden visibility). GCC accepts a precompiled header only when
# the position-independence flags match, so libraries (-fPIC) and programs (-fPIE) each get their own;
# tests get a further one with GoogleTest. Targets reuse them, so each is compiled once per build.
option(TELVAR_PCH "Share precompiled headers between targets" ON)
# The product's libraries compile as a few larger units each, so that the templates every file of a library
# instantiates (signals, Thrift, containers) are compiled once per unit rather than once per file.
option(TELVAR_UNITY "Unity builds of the product libraries" ON)
# Libraries whose files keep file-local helpers of the same name build file by file.
set(TELVAR_NO_UNITY wardhost_activethreats wardhost_firewall wardhost_history wardhost_tasks)
if(TELVAR_PCH)
  # A shared header that does not fit a target would be ignored silently; this makes it a warning.
  add_compile_options(-Winvalid-pch)
endif()

set(TELVAR_PCH_CORE
  <windows.h>
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <exception> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string>
  <thread> <utility> <vector>
  <boost/signals2.hpp>
  <thrift/Thrift.h> <thrift/TApplicationException.h> <thrift/TDispatchProcessor.h>
  <thrift/async/TConcurrentClientSyncInfo.h> <thrift/protocol/TBinaryProtocol.h>
  <thrift/transport/TBufferTransports.h> <thrift/transport/TTransportException.h>)
set(TELVAR_PCH_TEST ${TELVAR_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)

# telvar_pch_hosts(): the targets that own the shared headers.
function(telvar_pch_hosts)
  if(NOT TELVAR_PCH)
    return()
  endif()
  add_library(telvar_pch_lib STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/Host.cpp)
  add_executable(telvar_pch_exe ${CMAKE_SOURCE_DIR}/cmake/pch/HostMain.cpp)
  set(hosts telvar_pch_lib telvar_pch_exe)
  if(TELVAR_BUILD_TESTS)
    add_executable(telvar_pch_test ${CMAKE_SOURCE_DIR}/cmake/pch/HostMain.cpp)
    target_link_libraries(telvar_pch_test PRIVATE GTest::gmock)
    # The test programs' options (see telvar_add_test): a header is used only under the options it was built with.
    target_compile_options(telvar_pch_test PRIVATE ${TELVAR_TEST_COMPILE_OPTIONS})
    target_precompile_headers(telvar_pch_test PRIVATE ${TELVAR_PCH_TEST})
    list(APPEND hosts telvar_pch_test)
  endif()
  foreach(host IN LISTS hosts)
    # windows.h comes from the platform; Boost, Thrift and GoogleTest from the system's include folder.
    target_link_libraries(${host} PRIVATE platform)
    set_target_properties(${host} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
  target_precompile_headers(telvar_pch_lib PRIVATE ${TELVAR_PCH_CORE})
  target_precompile_headers(telvar_pch_exe PRIVATE ${TELVAR_PCH_CORE})
endfunction()

# _telvar_links_ui(<target> <var>): whether the target links the window layer, directly or through others.
function(_telvar_links_ui target var)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL "platform_ui")
      set(${var} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${var} OFF PARENT_SCOPE)
endfunction()

function(_telvar_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _telvar_targets_below(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# telvar_use_pch(<folder>...): every library and program below the folders reuses the shared headers
# that fit it.
function(telvar_use_pch)
  if(NOT TELVAR_PCH)
    return()
  endif()
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
      continue()
    endif()
    _telvar_targets_below(${CMAKE_SOURCE_DIR}/${folder} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(own OR reused)
        continue()
      endif()
      # The window layer's users build without the shared headers: their windows.h carries the layer's
      # declarations, which the shared ones leave out, and they are too few units to repay headers of their own.
      _telvar_links_ui(${target} ui)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        set(host telvar_pch_lib)
        get_target_property(dir ${target} SOURCE_DIR)
        if(TELVAR_UNITY AND NOT dir MATCHES "/tests$" AND NOT target IN_LIST TELVAR_NO_UNITY)
          set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
        endif()
      elseif(type STREQUAL "EXECUTABLE")
        get_target_property(libs ${target} LINK_LIBRARIES)
        get_target_property(options ${target} COMPILE_OPTIONS)
        set(test_options ON)
        foreach(option IN LISTS TELVAR_TEST_COMPILE_OPTIONS)
          if(NOT option IN_LIST options)
            set(test_options OFF)
          endif()
        endforeach()
        if(TARGET telvar_pch_test AND "telvar_testmain" IN_LIST libs AND test_options)
          set(host telvar_pch_test)
        else()
          set(host telvar_pch_exe)
        endif()
      else()
        continue()
      endif()
      if(ui)
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM ${host})
    endforeach()
  endforeach()
endfunction()
