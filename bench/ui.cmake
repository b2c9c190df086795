# Filling the window layer's lists: a sorted list box against an unsorted one, shown, in the same run.
if(TARGET platform_ui)
  add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/UiBench.cpp)
  target_link_libraries(bench_ui PRIVATE platform_ui benchmark::benchmark)
endif()
