# The window layer's picture decoders (.bmp, .ico, .cur, icon resource images) under mutation, so that a
# read past a picture's end is a finding.
if(TARGET platform_ui)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  get_target_property(FUZZ_UI_SOURCES platform_ui SOURCES)
  telvar_add_fuzz(NAME fuzz_UiPicturesFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiPicturesFuzz.cpp ${FUZZ_UI_SOURCES}
                  LIBS Qt6::Gui PkgConfig::LIBXML2
                  ITERATIONS 20000 SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/pictures)
  # The layer's own sources, compiled here with the sanitizers, see the platform's area folders.
  target_include_directories(fuzz_UiPicturesFuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform)
endif()
