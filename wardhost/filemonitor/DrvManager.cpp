/*
 * Checks for and installs two drivers through the service control manager; each needs a service
 * entry and an image file under the Windows folder. The index passed between the methods is a
 * position in one driver table and must be 0 or 1. CheckDrivers only reads. InstallDrivers copies
 * a missing image and then creates a missing service, so running it over a complete installation
 * changes nothing, and it starts no driver.
 */
#include "wardhost/filemonitor/DrvManager.h"

#include "qcl/ComponentLoggers.h"
#include "qcl/Paths.h"

namespace {

struct Driver {
    const wchar_t* service;
    const wchar_t* image;
    DWORD type;
};
const Driver kDrivers[2] = {{L"qsc", L"Qsc.sys", SERVICE_FILE_SYSTEM_DRIVER},
                            {L"qnf", L"Qnf.sys", SERVICE_KERNEL_DRIVER}};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

DrvManager::DrvManager() {
    // The function is looked up at run time; if it is absent the pointer stays null and
    // SourceFolder chooses the x64 folder.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel) {
        m_isWow64Process = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
        m_disableRedirection = GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
        m_revertRedirection = GetProcAddress(kernel, "Wow64RevertWow64FsRedirection");
    }
    QCL_LOG_INFO(Filemon::GetLogger(), "Kmodctl started");
}

std::wstring DrvManager::ServiceName(int index) {
    return kDrivers[index].service;
}

std::wstring DrvManager::ImagePath(int index) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\system32\\drivers\\" + kDrivers[index].image;
}

std::wstring DrvManager::SourceFolder() const {
    BOOL wow64 = FALSE;
    if (m_isWow64Process)
        m_isWow64Process(GetCurrentProcess(), &wow64);
    return QCL::NativePath(QCL::GetModulePath().parent_path() / L"QSC" / (wow64 ? L"w2k" : L"x64"));
}

// False also when the manager or the service cannot be opened for another reason, such as denied
// access.
bool DrvManager::IsRegistered(int index) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, kDrivers[index].service, SERVICE_QUERY_CONFIG);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The handle is closed by now; its value only tells whether the open succeeded.
    return service != nullptr;
}

bool DrvManager::CheckDrivers() {
    for (int index = 0; index < 2; ++index) {
        if (!IsRegistered(index) || !Exists(ImagePath(index))) {
            QCL_LOG_INFO(Filemon::GetLogger(),
                         "End checking registered procedure. One or More services are not registered.");
            return false;
        }
    }
    return true;
}

bool DrvManager::InstallDriver(int index) {
    const std::wstring image = ImagePath(index);
    if (!Exists(image)) {
        std::wstring folder = image.substr(0, image.rfind(L'\\'));
        // CreateDirectoryW makes one level at a time, so for C:\Windows\system32\drivers the
        // parent system32 comes first. The results are ignored because an existing folder fails
        // too; a folder that is really missing makes the copy fail.
        CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring source = SourceFolder() + L"\\" + kDrivers[index].image;
        if (!CopyFileW(source.c_str(), image.c_str(), TRUE))
            return false;
    }
    // The image is in place before the service is created, so a failed copy never leaves a new
    // service entry without its file.
    if (IsRegistered(index))
        return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        return false;
    SC_HANDLE service =
        CreateServiceW(manager, kDrivers[index].service, kDrivers[index].service, SERVICE_ALL_ACCESS,
                       kDrivers[index].type, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(),
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

bool DrvManager::InstallDrivers() {
    bool succeeded = true;
    for (int index : {1, 0}) {
        QCL_LOG_INFO(Filemon::GetLogger(), "Begin instalation procedure " << index);
        // Run before the results are combined, so a failure of driver 1 does not keep driver 0
        // from being installed.
        bool done = InstallDriver(index);
        QCL_LOG_INFO(Filemon::GetLogger(), "End instalation procedure. " << (done ? "processed" : "failed"));
        succeeded = succeeded && done;
    }
    return succeeded;
}
