# The skin file reader under mutation: a ui.xml through the XML DOM into the skin store, then every kind of
# lookup.
if(TARGET skin)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  get_target_property(FUZZ_SKIN_UI_SOURCES platform_ui SOURCES)
  get_target_property(FUZZ_SKIN_SOURCES skin SOURCES)
  telvar_add_fuzz(NAME fuzz_SkinFileFuzz
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkinFileFuzz.cpp ${FUZZ_SKIN_UI_SOURCES} ${FUZZ_SKIN_SOURCES}
                  LIBS Qt6::Gui PkgConfig::LIBXML2
                  ITERATIONS 3000 SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/skin)
  target_include_directories(fuzz_SkinFileFuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform)
endif()
