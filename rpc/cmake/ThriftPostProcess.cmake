cmake_minimum_required(VERSION 3.25)
# Brings one generated service (HEADER, SOURCE) to the system's call conventions:
# - processors answer a message that is not a call with an application exception and go on;
# - a client's receive step throws on a reply of the wrong type or for another method;
# - one-way methods are sent as ordinary calls (type 1).
# Fails loudly when the generator's output no longer has the expected shape.

file(READ ${HEADER} header)
set(base "public ::apache::thrift::TDispatchProcessor {")
string(FIND "${header}" "${base}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${HEADER}: no processor base to replace")
endif()
string(REPLACE "${base}" "public ::QarvinAV::rpc::CDispatchProcessor {" header "${header}")
string(REPLACE "#include <thrift/TDispatchProcessor.h>"
               "#include <thrift/TDispatchProcessor.h>\n#include \"rpc/DispatchProcessor.h\"" header "${header}")
file(WRITE ${HEADER} "${header}")

file(READ ${SOURCE} source)
set(ex "::apache::thrift::TApplicationException")
set(skipped "    iprot_->skip(::apache::thrift::protocol::T_STRUCT);\n    iprot_->readMessageEnd();\n    iprot_->getTransport()->readEnd();\n")

# Only the plain client's receive steps have this two-space shape; the other clients are indented deeper.
set(wrongType "  if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${skipped}  }\n")
string(REGEX MATCHALL "if \\(mtype != ::apache::thrift::protocol::T_REPLY\\) {\n    iprot_" typeChecks "${source}")
string(REPLACE "${wrongType}"
               "  if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${skipped}    throw ${ex}(${ex}::INVALID_MESSAGE_TYPE);\n  }\n"
               source "${source}")

string(REGEX MATCHALL "  if \\(fname\\.compare\\(\"[A-Za-z0-9_]+\"\\) != 0\\) {\n    iprot_" nameChecks "${source}")
string(REGEX REPLACE
       "(  if \\(fname\\.compare\\(\"[A-Za-z0-9_]+\"\\) != 0\\) {\n    iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n    iprot_->readMessageEnd\\(\\);\n    iprot_->getTransport\\(\\)->readEnd\\(\\);\n)  }\n"
       "\\1    throw ${ex}(${ex}::WRONG_METHOD_NAME);\n  }\n" source "${source}")

string(REGEX MATCHALL "::INVALID_MESSAGE_TYPE\\)" typeThrows "${source}")
string(REGEX MATCHALL "::WRONG_METHOD_NAME\\)" nameThrows "${source}")
list(LENGTH typeChecks nTypeChecks)
list(LENGTH nameChecks nNameChecks)
list(LENGTH typeThrows nTypeThrows)
list(LENGTH nameThrows nNameThrows)
if(NOT nTypeChecks EQUAL nTypeThrows OR NOT nNameChecks EQUAL nNameThrows OR NOT nTypeChecks EQUAL nNameChecks)
  message(FATAL_ERROR "${SOURCE}: the receive steps did not take the expected fix-ups")
endif()

string(REPLACE "::apache::thrift::protocol::T_ONEWAY, cseqid);" "::apache::thrift::protocol::T_CALL, cseqid);"
               source "${source}")
file(WRITE ${SOURCE} "${source}")
