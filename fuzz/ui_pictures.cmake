# The window layer's picture decoders (.bmp, .ico, .cur, icon resource images) under mutation, built with
# the sanitizers so that a read past a picture's end is a finding.
if(TARGET platform_ui)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  get_target_property(FUZZ_UI_SOURCES platform_ui SOURCES)
  add_executable(fuzz_UiPicturesFuzz ${CMAKE_CURRENT_LIST_DIR}/UiPicturesFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/MimeFuzzDriver.cpp
                                  ${FUZZ_UI_SOURCES})
  target_link_libraries(fuzz_UiPicturesFuzz PRIVATE platform Qt6::Gui PkgConfig::LIBXML2)
  # The layer's own sources, compiled here with the sanitizers, see the platform's area folders.
  target_include_directories(fuzz_UiPicturesFuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  if(NOT TELVAR_SANITIZE)
    target_compile_options(fuzz_UiPicturesFuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                    -fno-omit-frame-pointer)
    target_link_options(fuzz_UiPicturesFuzz PRIVATE -fsanitize=address,undefined)
  endif()
  if(TELVAR_BUILD_TESTS)
    add_test(NAME fuzz_UiPicturesFuzz
             COMMAND fuzz_UiPicturesFuzz --iterations 20000 --seconds 10 ${CMAKE_CURRENT_LIST_DIR}/seeds/pictures
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_UiPicturesFuzz PROPERTIES TIMEOUT 60 LABELS fuzz)
  endif()
endif()
