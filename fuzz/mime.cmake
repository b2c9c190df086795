# The MIME message model and its coders under mutation: the sample messages of the mail monitor's
# tests and the inputs it once found faults with (seeds/mime) are the seeds. Built with the sanitizers so that memory faults are findings, not luck.
# Named as the test programs are: folder and file (fuzz/MimeFuzz.cpp -> fuzz_MimeFuzz).
if(TARGET wardhost_mailmonitor_mime)
  get_target_property(FUZZ_MIME_SOURCES wardhost_mailmonitor_mime SOURCES)
  add_executable(fuzz_MimeFuzz ${CMAKE_CURRENT_LIST_DIR}/MimeFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/MimeFuzzDriver.cpp
                           ${FUZZ_MIME_SOURCES})
  target_link_libraries(fuzz_MimeFuzz PRIVATE platform)
  if(NOT TELVAR_SANITIZE)
    target_compile_options(fuzz_MimeFuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(fuzz_MimeFuzz PRIVATE -fsanitize=address,undefined)
  endif()
  if(TELVAR_BUILD_TESTS)
    add_test(NAME fuzz_MimeFuzz
             COMMAND fuzz_MimeFuzz --iterations 20000 --seconds 10 ${CMAKE_SOURCE_DIR}/wardhost/mailmonitor/tests/data
                     ${CMAKE_CURRENT_LIST_DIR}/seeds/mime
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_MimeFuzz PROPERTIES TIMEOUT 60 LABELS fuzz)
  endif()
endif()
