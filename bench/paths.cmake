# Cost of the path conversion that every file call pays, with and without the case-insensitive fallback.
if(TARGET telvar_testsupport)
  add_executable(bench_paths ${CMAKE_CURRENT_LIST_DIR}/PathsBench.cpp)
  target_link_libraries(bench_paths PRIVATE platform telvar_testsupport benchmark::benchmark)
endif()
