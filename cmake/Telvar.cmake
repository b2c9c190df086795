# Build helpers shared by every folder.
include(GoogleTest)

# Builds with tests make the project's libraries shared: a test program then holds only its own code and
# debug information instead of a copy of every library below it, which kept a build folder of a few hundred
# test programs at several gigabytes and made each link re-read the libraries' debug information. Shared
# libraries rather than one program per test folder keep each test file its own program, so test files
# stay free to reuse helper and fixture names, and every test keeps its name. Builds without tests (the
# shipped programs) keep static libraries.
option(TELVAR_SHARED_LIBS "Build the project's libraries as shared libraries" ${TELVAR_BUILD_TESTS})
if(TELVAR_SHARED_LIBS)
  function(add_library name)
    set(args ${ARGN})
    # Test helpers (testsupport/, tests/ folders) stay static: they carry GoogleTest, which must exist once
    # per program.
    if(args AND "${ARGV1}" STREQUAL "STATIC" AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/(tests|testsupport)$")
      list(REMOVE_AT args 0)
      _add_library(${name} SHARED ${args})
      # No <name>_EXPORTS definition: the shared precompiled headers fit only units without it.
      set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    else()
      _add_library(${name} ${args})
    endif()
  endfunction()
endif()

# telvar_add_subfolders(): adds each direct subfolder that has a CMakeLists.txt.
function(telvar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND NOT child STREQUAL "tests"
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Test programs are built for debugging, not speed: the code under test keeps the build's optimisation,
# and the tests' own code (GoogleTest's macros and mocks above all) compiles in a fraction of the time.
set(TELVAR_TEST_COMPILE_OPTIONS -O0)

# telvar_test_prefix(<var>): the folder path from the root joined with '_', without the trailing "tests"
# (wardhost/tasks/tests -> wardhost_tasks).
function(telvar_test_prefix var)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/?tests$" "" folder "${folder}")
  string(REPLACE "/" "_" prefix "${folder}")
  set(${var} ${prefix} PARENT_SCOPE)
endfunction()

# telvar_add_test(SOURCES a.cpp... [SUPPORT s.cpp...] [FLAVOUR f] LIBS l... [DEFINITIONS d...] [DEPENDS t...]
#                 [TIMEOUT s] [LABELS x] [NO_DISCOVER] [NAME n]):
# one GoogleTest program per test file on the shared test main, named <folder path>_<file base name>
# (wardhost/tasks/tests/ScanTest.cpp -> wardhost_tasks_ScanTest), followed by FLAVOUR when one file is
# built more than once. SUPPORT files are compiled into each program. NAME, if given, must be that name.
# Each test runs in its own process (and so with its own temporary TELVAR_ROOT).
function(telvar_add_test)
  cmake_parse_arguments(T "NO_DISCOVER" "NAME;TIMEOUT;FLAVOUR" "SOURCES;SUPPORT;LIBS;LABELS;DEPENDS;DEFINITIONS"
                        ${ARGN})
  if(NOT TELVAR_BUILD_TESTS)
    return()
  endif()
  telvar_test_prefix(prefix)
  list(LENGTH T_SOURCES count)
  if(T_NAME AND count GREATER 1)
    message(FATAL_ERROR "telvar_add_test: NAME ${T_NAME} given for ${count} test files")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(base ${source} NAME_WE)
    set(name ${prefix}_${base}${T_FLAVOUR})
    if(T_NAME AND NOT T_NAME STREQUAL name)
      message(FATAL_ERROR "telvar_add_test: ${T_NAME} should be named ${name}")
    endif()
    add_executable(${name} ${source} ${T_SUPPORT})
    target_link_libraries(${name} PRIVATE ${T_LIBS} telvar_testmain GTest::gmock)
    target_compile_options(${name} PRIVATE ${TELVAR_TEST_COMPILE_OPTIONS})
    if(T_DEFINITIONS)
      target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
      add_dependencies(${name} ${T_DEPENDS})
    endif()
    # Under the sanitizers, leaks of third-party libraries are suppressed (each with its reason in the file).
    set(env "")
    if(TELVAR_SANITIZE)
      set(env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
    endif()
    if(T_NO_DISCOVER)
      add_test(NAME ${name} COMMAND ${name})
      set_tests_properties(${name} PROPERTIES ${env} TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    else()
      # Listed when the tests run, not as a build step.
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
        PROPERTIES ${env} TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()
