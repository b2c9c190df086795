cmake_minimum_required(VERSION 3.25)
# Gives the generated interfaces (folder DIR) the program's own text type and conversions:
# - the RpcString typedef gives way to rpc/interfaces/RpcString.h, included ahead of Thrift;
# - every text is read and written through ReadRpcString/WriteRpcString (binary stays raw);
# - enumerations get a 32-bit underlying type, so any value from the wire is a valid value;
# - MailNotification's sender field takes its name, "from", which the generator refuses.
# Fails loudly when the generator's output no longer has the expected shape.

set(types ${DIR}/RpcInterfaces_types.h)
file(READ ${types} header)
string(FIND "${header}" "typedef std::string RpcString;" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${types}: no RpcString typedef to replace")
endif()
string(REPLACE "typedef std::string RpcString;\n" "" header "${header}")
string(REPLACE "#include <thrift/Thrift.h>" "#include \"rpc/interfaces/RpcString.h\"\n#include <thrift/Thrift.h>"
               header "${header}")
string(REGEX REPLACE "\nenum ([A-Za-z0-9_]+) {" "\nenum \\1 : int32_t {" header "${header}")
file(WRITE ${types} "${header}")

file(GLOB generated ${DIR}/*.h ${DIR}/*.cpp)
foreach(file IN LISTS generated)
  file(READ ${file} text)
  string(REGEX REPLACE "iprot->readString\\(([^;]*)\\);" "::QarvinAV::ReadRpcString(\\1, iprot);" text "${text}")
  string(REGEX REPLACE "oprot->writeString\\(([^;]*)\\);" "::QarvinAV::WriteRpcString(\\1, oprot);" text "${text}")
  string(REGEX MATCH "(readString|writeString)\\(" left "${text}")
  if(left)
    message(FATAL_ERROR "${file}: a text read or write escaped the conversion")
  endif()
  string(REGEX REPLACE "MailSenderField" "from" text "${text}")
  file(WRITE ${file} "${text}")
endforeach()
