# HTTP through the network filter's transparent proxy beside direct connections, in a private network.
if(TARGET wardhost_NetworkFilter AND TARGET telvar_testsupport)
  add_executable(bench_netfilter ${CMAKE_CURRENT_LIST_DIR}/NetFilterBench.cpp)
  target_link_libraries(bench_netfilter PRIVATE wardhost_NetworkFilter telvar_testsupport)
endif()
