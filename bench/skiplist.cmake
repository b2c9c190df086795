# Cost of the skip-list question that every scanned file and folder pays, by the number of items.
if(TARGET wardhost_skiplist AND TARGET telvar_testsupport)
  add_executable(bench_skiplist ${CMAKE_CURRENT_LIST_DIR}/SkipListBench.cpp)
  target_link_libraries(bench_skiplist PRIVATE wardhost_skiplist telvar_testsupport benchmark::benchmark)
endif()
