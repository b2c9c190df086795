# The skin file reader under mutation: a ui.xml through the XML DOM into the skin store, then every kind of
# lookup.
if(TARGET skin)
  # The layer's own imported libraries, which its instrumented build links too.
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  telvar_fuzz_library(platform_ui)
  telvar_fuzz_library(skin)
  telvar_add_fuzz(NAME fuzz_SkinFileFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkinFileFuzz.cpp LIBS skin_fuzz
                  ITERATIONS 3000 SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/skin)
endif()
