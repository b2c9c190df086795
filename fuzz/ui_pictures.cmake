# The window layer's picture decoders (.bmp, .ico, .cur, icon resource images) under mutation, so that a
# read past a picture's end is a finding.
if(TARGET platform_ui)
  # The layer's own imported libraries, which its instrumented build links too.
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  telvar_fuzz_library(platform_ui)
  telvar_add_fuzz(NAME fuzz_UiPicturesFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiPicturesFuzz.cpp LIBS platform_ui_fuzz
                  ITERATIONS 20000 SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/pictures)
endif()
