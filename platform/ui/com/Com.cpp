// COM apartments per thread and the classes CoCreateInstance can make.
#include <windows.h>

#include <msxml2.h>

namespace Platform {
HRESULT CreateDomDocument(REFIID iid, void** out);
}

namespace {
// Counts the nested initialisations of this thread. The model below has meaning only while the
// count is above zero.
thread_local int t_initCount = 0;
thread_local DWORD t_model = 0;
}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
    DWORD model = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    // The model can change only after the matching CoUninitialize calls have brought the count
    // back to zero.
    if (t_initCount > 0 && t_model != model)
        return RPC_E_CHANGED_MODE;
    t_model = model;
    // The first call gives S_OK, nested ones S_FALSE; both count.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The output is already null here, so the failures below leave no stale pointer.
    if (t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    if (rclsid == CLSID_DOMDocument || rclsid == CLSID_DOMDocument30 || rclsid == CLSID_DOMDocument60)
        return Platform::CreateDomDocument(riid, ppv);
    return REGDB_E_CLASSNOTREG;
}
