# Throughput of a custom scan (folder walk, engine scanner, task signals) beside libclamav scanning the
# same corpus directly on one thread.
if(TARGET wardhost_tasks AND TARGET scanwerk AND TARGET telvar_testsupport)
  pkg_check_modules(BENCH_SCAN_CLAMAV REQUIRED IMPORTED_TARGET libclamav)
  add_executable(bench_scan ${CMAKE_CURRENT_LIST_DIR}/ScanBench.cpp)
  target_link_libraries(bench_scan PRIVATE wardhost_tasks telvar_testsupport PkgConfig::BENCH_SCAN_CLAMAV
                        benchmark::benchmark)
  add_dependencies(bench_scan scanwerk)
endif()
