# The package-container reader and the category database under mutation, built with the sanitizers
# (fuzz/PackageFuzz.cpp -> fuzz_PackageFuzz).
# The seeds are category databases in the fuzz target's input form.
if(TARGET wardhost_webfilter)
  pkg_check_modules(FUZZ_CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
  add_executable(fuzz_PackageFuzz ${CMAKE_CURRENT_LIST_DIR}/PackageFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/MimeFuzzDriver.cpp
                           ${CMAKE_SOURCE_DIR}/wardhost/common/PackageContainer.cpp
                           ${CMAKE_SOURCE_DIR}/wardhost/webfilter/CategoryFile.cpp
                           ${CMAKE_SOURCE_DIR}/wardhost/webfilter/DomainText.cpp)
  target_link_libraries(fuzz_PackageFuzz PRIVATE platform PkgConfig::FUZZ_CRYPTOPP)
  if(NOT TELVAR_SANITIZE)
    target_compile_options(fuzz_PackageFuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(fuzz_PackageFuzz PRIVATE -fsanitize=address,undefined)
  endif()
  if(TELVAR_BUILD_TESTS)
    add_test(NAME fuzz_PackageFuzz
             COMMAND fuzz_PackageFuzz --iterations 20000 --seconds 10 ${CMAKE_CURRENT_LIST_DIR}/seeds/qpkg
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The reader asks the key store for the container key: a private one, never the machine's.
    set_tests_properties(fuzz_PackageFuzz PROPERTIES TIMEOUT 60 LABELS fuzz
                         ENVIRONMENT "TELVAR_ROOT=${CMAKE_CURRENT_BINARY_DIR}/qpkg-root;TELVAR_RUN_DIR=${CMAKE_CURRENT_BINARY_DIR}/qpkg-run")
  endif()
endif()
