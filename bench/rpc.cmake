# Round trip and calls per second of a small RPC call over a pipe, beside a bare socket echo of the same bytes.
# The toy interface comes generated and compiled once, with the RPC tests.
if(TARGET rpc_toy AND TARGET telvar_testsupport)
  add_executable(bench_rpc ${CMAKE_CURRENT_LIST_DIR}/RpcBench.cpp)
  target_link_libraries(bench_rpc PRIVATE rpc_toy telvar_testsupport benchmark::benchmark)
endif()
