# The package-container reader and the category database under mutation. The seeds are category
# databases in the fuzz target's input form.
if(TARGET wardhost_webfilter)
  pkg_check_modules(FUZZ_CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
  # The reader asks the key store for the container key: a private one, never the machine's.
  telvar_add_fuzz(NAME fuzz_PackageFuzz
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackageFuzz.cpp
                          ${CMAKE_SOURCE_DIR}/wardhost/common/PackageContainer.cpp
                          ${CMAKE_SOURCE_DIR}/wardhost/webfilter/CategoryFile.cpp
                          ${CMAKE_SOURCE_DIR}/wardhost/webfilter/DomainText.cpp
                  LIBS PkgConfig::FUZZ_CRYPTOPP
                  ITERATIONS 20000 SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/qpkg
                  ENVIRONMENT "TELVAR_ROOT=${CMAKE_CURRENT_BINARY_DIR}/qpkg-root;TELVAR_RUN_DIR=${CMAKE_CURRENT_BINARY_DIR}/qpkg-run")
endif()
