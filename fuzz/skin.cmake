# The skin file reader under mutation: a ui.xml through the XML DOM into the skin store, then every kind of
# lookup, built with the sanitizers.
if(TARGET skin)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  get_target_property(FUZZ_SKIN_UI_SOURCES platform_ui SOURCES)
  get_target_property(FUZZ_SKIN_SOURCES skin SOURCES)
  add_executable(fuzz_SkinFileFuzz ${CMAKE_CURRENT_LIST_DIR}/SkinFileFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/MimeFuzzDriver.cpp
                                   ${FUZZ_SKIN_UI_SOURCES} ${FUZZ_SKIN_SOURCES})
  target_link_libraries(fuzz_SkinFileFuzz PRIVATE platform Qt6::Gui PkgConfig::LIBXML2)
  target_include_directories(fuzz_SkinFileFuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  if(NOT TELVAR_SANITIZE)
    target_compile_options(fuzz_SkinFileFuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                     -fno-omit-frame-pointer)
    target_link_options(fuzz_SkinFileFuzz PRIVATE -fsanitize=address,undefined)
  endif()
  if(TELVAR_BUILD_TESTS)
    add_test(NAME fuzz_SkinFileFuzz
             COMMAND fuzz_SkinFileFuzz --iterations 3000 --seconds 10 ${CMAKE_CURRENT_LIST_DIR}/seeds/skin
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_SkinFileFuzz PROPERTIES TIMEOUT 60 LABELS fuzz)
  endif()
endif()
