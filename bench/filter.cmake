# Cost of real-time protection to other programs' opens of a clean file, beside the same opens without it.
if(TARGET wardhost_filemonitor AND TARGET scanwerk AND TARGET telvar_testsupport)
  add_executable(bench_filter ${CMAKE_CURRENT_LIST_DIR}/FilterBench.cpp)
  target_link_libraries(bench_filter PRIVATE wardhost_filemonitor telvar_testsupport)
  add_dependencies(bench_filter scanwerk)
  telvar_copy_fltmc(bench_filter)
endif()
