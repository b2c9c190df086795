/*
 * Loads the engine library, looks up its exports and controls how handles on it are made and
 * released. The CCoreProxy constructor moves into the engine folder, loads the library and creates
 * the engine-wide handle, which the destructor frees before unloading. Each CCoreHandle shares
 * ownership of the proxy and makes its scanner handle through InitScanner, so the library outlives
 * the handles.
 */
#include "wardhost/avcore/CoreProxy.h"

#include <stdexcept>

#include "qcl/Log.h"
#include "wardhost/avcore/AvCoreException.h"

namespace AvCore {
namespace {
constexpr DWORD kFolderChars = 2048;

// The engine-wide initialisation names each signature database it had to leave out, with the reason.
int32_t OnDatabaseSkipped(uint32_t, const wchar_t* file, uint32_t, const char* reason) {
    QCL_LOG_ERROR(QCL::Log::Get("main"),
                  "Signature database skipped: " << (file ? file : L"(unnamed)") << ": "
                                                 << (reason ? reason : "unknown reason"));
    return 0;
}

template <typename T>
T Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<T>(GetProcAddress(module, name));
}
}  // namespace

CCoreProxy::CCoreProxy(const std::wstring& folder, uint32_t flags) {
    wchar_t saved[kFolderChars];
    DWORD n = GetCurrentDirectoryW(kFolderChars, saved);
    // Zero means failure; 2048 or more means the path did not fit, so there would be nothing to go
    // back to.
    if (n == 0 || n >= kFolderChars)
        throw AvCoreException("GetCurrentDirectoryW failed");
    if (!SetCurrentDirectoryW(folder.c_str()))
        throw AvCoreException("SetCurrentDirectoryW failed");
    try {
        m_folder = folder.substr(0, kFolderChars);
        Load();
        Scanwerk::InitBlock block{
            m_folder.c_str(), m_folder.c_str(), flags, OnDatabaseSkipped, nullptr, 0, &info};
        m_handle = m_init(&block);
        // No destructor runs for a constructor that throws, so the library is released here; the
        // catch below then restores the current directory.
        if (!Scanwerk::IsValidHandle(m_handle)) {
            Unload();
            throw std::runtime_error("Failed to init avcore");
        }
    } catch (...) {
        SetCurrentDirectoryW(saved);
        throw;
    }
}

CCoreProxy::~CCoreProxy() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Freeing comes first because m_free points into the library that Unload releases.
    m_free(m_handle);
    Unload();
}

void CCoreProxy::Load() {
    std::wstring path = m_folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += L"Scanwerk.DLL";
    m_module = LoadLibraryW(path.c_str());
    if (!m_module)
        throw std::runtime_error("Failed to load Scanwerk.DLL");
    m_init = Resolve<Scanwerk::CoreInitFn>(m_module, "CoreInit");
    m_free = Resolve<Scanwerk::CoreFreeFn>(m_module, "CoreFree");
    m_options = Resolve<Scanwerk::CoreOptionsFn>(m_module, "CoreOptions");
    m_fscan = Resolve<Scanwerk::CoreFScanFn>(m_module, "CoreFScan");
    m_mscan = Resolve<Scanwerk::CoreMScanFn>(m_module, "CoreMScan");
    m_rscan = Resolve<Scanwerk::CoreRScanFn>(m_module, "CoreRScan");
    m_stopScan = Resolve<Scanwerk::CoreStopScanFn>(m_module, "CoreStopScan");
    // A missing export leaves its pointer null, and one null among these seven is enough to refuse
    // the library.
    if (!m_init || !m_free || !m_options || !m_fscan || !m_mscan || !m_rscan || !m_stopScan) {
        Unload();
        throw std::runtime_error("Scanwerk.DLL has invalid format");
    }
    // Looked up after the check because null is allowed here: InitMerge then returns 0.
    m_initMerge = Resolve<Scanwerk::CoreInitMergeFn>(m_module, "CoreInitMerge");
}

void CCoreProxy::Unload() {
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
}

uint32_t CCoreProxy::InitScanner(Scanwerk::EventCallback event, Scanwerk::NullCallback null, uint32_t flags) {
    // A local pair keeps per-scanner calls from touching the engine-wide info member.
    Scanwerk::InfoPair discarded{};
    Scanwerk::InitBlock block{m_empty.c_str(), m_empty.c_str(), flags, event, null, 0, &discarded};
    std::lock_guard<std::mutex> lock(m_lock);
    return m_init(&block);
}

void CCoreProxy::FreeScanner(uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_free(handle);
}

uint32_t CCoreProxy::InitMerge(Scanwerk::EventCallback event, Scanwerk::NullCallback null, uint32_t flags,
                               Scanwerk::InfoPair& pair) {
    pair = Scanwerk::InfoPair{};
    if (!m_initMerge)
        return 0;
    Scanwerk::InitBlock block{m_folder.c_str(), m_folder.c_str(), flags, event, null, 0, &pair};
    return m_initMerge(&block);
}

CCoreHandle::CCoreHandle(std::shared_ptr<CCoreProxy> proxy, Scanwerk::EventCallback event,
                         Scanwerk::NullCallback null, uint32_t flags)
    : m_proxy(std::move(proxy)), m_handle(m_proxy->InitScanner(event, null, flags)) {
    // After this throw the destructor does not run, so FreeScanner never gets the invalid handle.
    if (!Scanwerk::IsValidHandle(m_handle))
        throw AvCoreException("CoreInit failed");
}

CCoreHandle::~CCoreHandle() {
    // m_proxy is released only after this body, which may unload the engine if this was its last
    // owner.
    m_proxy->FreeScanner(m_handle);
}

}  // namespace AvCore
