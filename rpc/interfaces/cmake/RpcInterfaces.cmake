# telvar_rpc_interfaces(<library>): generates the five interfaces into <library> and links what
# the generated code needs. Each program's build picks its text type (see RpcString.h).
set(TELVAR_RPC_INTERFACES_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")

function(telvar_rpc_interfaces target)
  set(idl ${TELVAR_RPC_INTERFACES_DIR}/RpcInterfaces.thrift)
  telvar_thrift_generate(TARGET ${target} IDL ${idl}
                         SERVICES ServiceRpc AuxServiceRpc FireWallRpc FireWallEvents GUIRpc)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/thrift/RpcInterfaces)
  add_custom_command(OUTPUT ${out}/RpcInterfaces_types.h APPEND
    COMMAND ${CMAKE_COMMAND} -DDIR=${out} -P ${TELVAR_RPC_INTERFACES_DIR}/cmake/RpcTextPostProcess.cmake
    DEPENDS ${TELVAR_RPC_INTERFACES_DIR}/cmake/RpcTextPostProcess.cmake)
  target_sources(${target} PRIVATE ${TELVAR_RPC_INTERFACES_DIR}/RpcString.cpp)
  target_link_libraries(${target} PUBLIC rpc qcl)
endfunction()
