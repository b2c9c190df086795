# Throughput of the engine scanner beside libclamav used directly, on one generated corpus.
if(TARGET wardhost_avcore AND TARGET scanwerk)
  pkg_check_modules(BENCH_CLAMAV REQUIRED IMPORTED_TARGET libclamav)
  add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/EngineBench.cpp)
  target_link_libraries(bench_engine PRIVATE wardhost_avcore PkgConfig::BENCH_CLAMAV benchmark::benchmark)
  add_dependencies(bench_engine scanwerk)
  target_compile_definitions(bench_engine PRIVATE SCANWERK_BASES_DIR="${SCANWERK_BASES_DIR}")
endif()
