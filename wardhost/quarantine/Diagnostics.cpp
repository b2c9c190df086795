#include "wardhost/quarantine/Diagnostics.h"

#include <cstdio>
#include <mutex>

#include "qcl/StringConv.h"

namespace Quarantine {

namespace {

std::mutex g_outputLock;  // keeps lines of several loader threads whole

// Written in the system code page through the narrow stream: a wide write on a stream that the
// process already uses narrowly would be dropped.
void Emit(const char* prefix, const std::wstring& text) {
    std::string line = prefix + QCL::ToNarrow(text) + "\n";
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

void TraceDebug(const std::wstring& text) {
    Emit("[DEBUG] ", text);
}
void TraceWarn(const std::wstring& text) {
    Emit("[WARN] ", text);
}

}  // namespace Quarantine
