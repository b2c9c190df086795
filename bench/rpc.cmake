# Round trip and calls per second of a small RPC call over a pipe, beside a bare socket echo of the same bytes.
if(TARGET rpc AND TARGET telvar_testsupport)
  add_executable(bench_rpc ${CMAKE_CURRENT_LIST_DIR}/RpcBench.cpp)
  telvar_thrift_generate(TARGET bench_rpc IDL ${CMAKE_CURRENT_LIST_DIR}/../rpc/tests/Toy.thrift SERVICES Toy)
  target_link_libraries(bench_rpc PRIVATE rpc telvar_testsupport benchmark::benchmark)
endif()
