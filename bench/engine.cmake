# Throughput of the engine scanner beside libclamav used directly, on one generated corpus.
if(TARGET wardhost_avcore AND TARGET scanwerk AND TARGET telvar_testsupport)
  pkg_check_modules(BENCH_CLAMAV REQUIRED IMPORTED_TARGET libclamav)
  add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/EngineBench.cpp)
  target_link_libraries(bench_engine PRIVATE wardhost_avcore telvar_testsupport PkgConfig::BENCH_CLAMAV
                        benchmark::benchmark)
  add_dependencies(bench_engine scanwerk)
endif()
