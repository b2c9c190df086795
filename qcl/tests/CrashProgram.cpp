// Crashes as its argument says, with the crash handler installed as a program entry installs it:
// "segv" writes through a null pointer, "terminate" calls std::terminate, "throw" lets an exception escape.
#include <windows.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "qcl/CrashHandler.h"
#include "qcl/LoggingSetup.h"

namespace {
volatile int* g_nowhere = nullptr;
}

int main(int argc, char** argv) {
    QCL::InstallCrashHandler(QCL::CrashHandlerConfig(L"tlvcore"));
    QCL::SetUpLogging();
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "segv") == 0)
        *g_nowhere = 1;
    if (std::strcmp(mode, "terminate") == 0)
        std::terminate();
    if (std::strcmp(mode, "throw") == 0)
        throw std::runtime_error("escaped");
    QCL::RemoveCrashHandler();
    return 0;
}
