/*
 * Loads the filter driver when a CDriverLoader is constructed and unloads it when the object is
 * destroyed, by running the fltmc tool that sits beside the program. Both go through RunFltmc,
 * which builds the command line and waits for the tool to end, so work that follows construction
 * starts after the tool has finished.
 */
#include <vector>

#include "qcl/ComponentLoggers.h"
#include "qcl/Paths.h"
#include "wardhost/filemonitor/DriverProxy.h"
#include "wardhost/filemonitor/FilemonException.h"

namespace Filemon {
namespace {

// Empty when the program's own path is not known: then there is no fltmc to run.
std::wstring FltmcPath() {
    try {
        return QCL::NativePath(QCL::GetModulePath().parent_path() / L"fltmc");
    } catch (const std::exception&) {
        return std::wstring();
    }
}

// The application name, when given, is the program run: nothing on the search path can stand in for it.
bool Run(const wchar_t* application, const std::wstring& commandLine) {
    // CreateProcessW may write to the command line, so it gets a terminated copy of its own.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// An unknown program path gives false without starting anything.
bool RunFltmc(const wchar_t* verb) {
    const std::wstring fltmc = FltmcPath();
    return !fltmc.empty() && Run(fltmc.c_str(), CDriverLoader::FltmcCommand(verb));
}

}  // namespace

// For the verb "load" this gives the quoted tool path followed by: load qsc. The quotes keep a
// path with spaces in one piece.
std::wstring CDriverLoader::FltmcCommand(const wchar_t* verb) {
    return L"\"" + FltmcPath() + L"\" " + verb + L" qsc";
}

// With no application name, Windows takes the program from the start of the command line, so a
// path with spaces must be quoted there.
bool CDriverLoader::RunHidden(const std::wstring& commandLine) {
    return Run(nullptr, commandLine);
}

CDriverLoader::CDriverLoader() {
    QCL_LOG_INFO(GetLogger(), "Loading filemonitor driver");
    // Throwing here means the destructor never runs, so no unload follows a failed load.
    if (!RunFltmc(L"load")) {
        QCL_LOG_INFO(GetLogger(), "Failed to load filemonitor driver");
        throw DriverLoadingFailed();
    }
    QCL_LOG_INFO(GetLogger(), "Filemonitor driver loaded");
}

CDriverLoader::~CDriverLoader() {
    QCL_LOG_INFO(GetLogger(), "Unloading filemonitor driver");
    RunFltmc(L"unload");
    QCL_LOG_INFO(GetLogger(), "Filemonitor driver unloaded");
}

}  // namespace Filemon
