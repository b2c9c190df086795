/*
 * Performs blocking WinINet GET requests, directly or through a configured proxy, and keeps the
 * proxy settings in the registry with the password in a separate store. The constructor loads the
 * settings into members; OpenRequest opens new handles from them each time, so a change takes
 * effect with the next request. A 407 answer can bring in a new login through a dialog, which is
 * then kept for later requests as well. Records handed out belong to the session: CloseRequest or
 * the destructor frees them, and the pointer must not be used afterwards.
 */
#include "tendhost/update/http/HttpSession.h"

#include <algorithm>
#include <vector>

#include "qcl/Log.h"

namespace {

// Written as SettingsFrom when settings are saved; for connecting, only the difference between
// zero and non-zero counts.
constexpr DWORD kSettingsFromManual = 4;
// A host or path that does not fit its buffer makes the URL split fail, and OpenRequest then
// returns null.
constexpr DWORD kUrlPartSize = 2084;
constexpr DWORD kStringValueSize = 1024;
constexpr DWORD kCredentialSize = 256;
// The scramble key of earlier versions, the default of its setting.
constexpr const char* kDefaultScrambleKey = "Qv9mZ4k";

log4cplus::Logger Logger() {
    return QCL::Log::Get("update");
}

// The proxy key, created when missing; closed when the holder goes.
class CProxyKey {
public:
    CProxyKey() {
        // On failure the holder stays empty, so callers test Get() before they read or write
        // values.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, CHttpSession::kProxyKey, 0, nullptr, 0,
                            KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &m_key,
                            nullptr) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~CProxyKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    CProxyKey(const CProxyKey&) = delete;
    CProxyKey& operator=(const CProxyKey&) = delete;
    HKEY Get() const { return m_key; }

    // Missing, or not a REG_DWORD: `fallback`.
    DWORD Number(const char* name, DWORD fallback = 0) const {
        DWORD value = 0, size = sizeof(value), type = 0;
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            return fallback;
        return value;
    }
    // Missing, not a string, or too long for the 1024-character buffer: empty.
    bool Text(const char* name, std::string& value) const {
        // The buffer is one byte longer than the size passed on, because a registry string may be
        // stored without its final zero.
        std::vector<char> buffer(kStringValueSize + 1, 0);
        DWORD size = kStringValueSize, type = 0;
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            value.clear();
            return false;
        }
        value = buffer.data();
        return true;
    }
    void SetNumber(const char* name, DWORD value) const {
        RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    void SetText(const char* name, const std::string& value) const {
        // The stored size of a REG_SZ value includes the terminating zero.
        RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }

private:
    HKEY m_key = nullptr;
};

}  // namespace

std::string CHttpSession::ScrambleKey() {
    std::string key = kDefaultScrambleKey;
    HKEY settings = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, KEY_READ, &settings) ==
        ERROR_SUCCESS) {
        char buffer[64] = {};
        DWORD size = sizeof(buffer) - 1, type = 0;
        // The default stays in force when the value is missing, empty, not a plain string or
        // longer than 63 bytes.
        if (RegQueryValueExA(settings, "ProxyScrambleKey", nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ && buffer[0])
            key = buffer;
        RegCloseKey(settings);
    }
    return key;
}

// XOR is its own inverse, so the same call scrambles and unscrambles. The key repeats over the
// text: with a two-byte key, the third byte meets the first key byte again. An empty key returns
// the text unchanged, which also avoids a division by zero in the index.
std::string CHttpSession::Scramble(const std::string& text, const std::string& key) {
    std::string out = text;
    if (key.empty())
        return out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

// The store must be in place before the body runs, since loading may read the password from it or
// save one to it.
CHttpSession::CHttpSession(CProxySecretStore secrets) : m_secrets(std::move(secrets)) {
    LoadProxySettings();
}

// Requests the caller did not close are closed here, so the session must outlive every use of its
// records.
CHttpSession::~CHttpSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (HttpRequest* request : m_openRequests) {
        CloseHandles(request);
        delete request;
    }
    m_openRequests.clear();
}

void CHttpSession::LoadProxySettings() {
    CProxyKey key;
    if (!key.Get())
        return;
    m_settingsFrom = static_cast<LONG>(key.Number("SettingsFrom"));
    // With a direct connection nothing more is read: the user agent stays empty until
    // SetUserAgent, and an old "Pass" value waits until a load with the proxy on.
    if (m_settingsFrom == 0)
        return;
    key.Text("UserAgent", m_userAgent);
    key.Text("Proxy", m_proxyHost);
    m_proxyPort = static_cast<LONG>(key.Number("Port"));
    m_proxyType = static_cast<LONG>(key.Number("ProxyType"));
    key.Text("Login", m_proxyLogin);
    m_proxyAuth = key.Number("Auth") != 0;
    std::string scrambled;
    // An old "Pass" value takes precedence over the protected store, which is asked only when
    // there is none.
    if (key.Text("Pass", scrambled) && !scrambled.empty()) {
        // The scrambled form is read this once: the password moves to the protected store.
        m_proxyPassword = Scramble(scrambled, ScrambleKey());
        // The registry value is deleted only after the save succeeded. Otherwise it remains the
        // lasting copy and the next load tries again, while this session already has the password
        // in memory.
        if (m_secrets.Save(m_proxyPassword)) {
            RegDeleteValueA(key.Get(), "Pass");
            QCL_LOG_INFO(Logger(), "Proxy password moved to the protected store");
        } else {
            QCL_LOG_WARN(Logger(), "Proxy password could not be moved to the protected store");
        }
    } else if (!m_secrets.Load(m_proxyPassword)) {
        m_proxyPassword.clear();
    }
}

// Removing "Pass" matters beyond tidiness: a leftover value would replace the newly stored
// password at the next load. The key may be null, in which case only the store is written.
void CHttpSession::StorePassword(HKEY key) {
    if (m_secrets.Save(m_proxyPassword)) {
        if (key)
            RegDeleteValueA(key, "Pass");
    } else {
        QCL_LOG_WARN(Logger(), "Proxy password could not be stored");
    }
}

bool CHttpSession::SaveProxySettings(const std::string& host, LONG port, const std::string& login,
                                     const std::string& password, LONG proxyType, bool authenticate) {
    m_proxyHost = host;
    m_proxyPort = port;
    m_proxyLogin = login;
    m_proxyPassword = password;
    m_proxyType = proxyType;
    m_proxyAuth = authenticate;
    m_settingsFrom = kSettingsFromManual;
    QCL_LOG_INFO(Logger(), "Proxy settings: " << host << ":" << port << ", login " << login << ", password "
                                              << MaskSecret(password)
                                              << (authenticate ? ", authentication on" : ""));
    CProxyKey key;
    if (key.Get()) {
        key.SetNumber("SettingsFrom", kSettingsFromManual);
        key.SetText("Proxy", host);
        key.SetNumber("Port", static_cast<DWORD>(port));
        key.SetText("Login", login);
        StorePassword(key.Get());
        key.SetNumber("ProxyType", static_cast<DWORD>(proxyType));
        key.SetNumber("Auth", authenticate ? 1 : 0);
    } else {
        // Without the registry key the other settings hold for this session only, but the password
        // is still stored.
        StorePassword(nullptr);
    }
    return true;
}

// Only the switch is turned off; host, port and login stay in memory and in the registry.
bool CHttpSession::DisableProxy() {
    m_settingsFrom = 0;
    CProxyKey key;
    if (key.Get())
        key.SetNumber("SettingsFrom", 0);
    return true;
}

// Handles are closed from child to parent, and null ones are skipped so that a partly opened
// record can be released too. The fields are not reset, so the record must be deleted next.
void CHttpSession::CloseHandles(HttpRequest* request) {
    if (request->request)
        InternetCloseHandle(request->request);
    if (request->connect)
        InternetCloseHandle(request->connect);
    if (request->internet)
        InternetCloseHandle(request->internet);
}

HttpRequest* CHttpSession::OpenRequest(const std::string& url, const std::string& extraHeaders) {
    std::vector<char> host(kUrlPartSize, 0), path(kUrlPartSize, 0);
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = kUrlPartSize;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = kUrlPartSize;
    parts.nPort = INTERNET_DEFAULT_HTTP_PORT;
    // The URL is split before the lock is taken and the record is created, so a failure here has
    // nothing to undo.
    if (!InternetCrackUrlA(url.c_str(), 0, ICU_DECODE, &parts))
        return nullptr;

    // The lock covers the settings read here, a login changed below and the list of records.
    // Another caller therefore waits through the whole send, including an open login dialog.
    std::lock_guard<std::mutex> guard(m_lock);
    bool useProxy = m_settingsFrom != 0;
    // The proxy is passed as one string: host "gate" and port 3128 give "gate:3128".
    std::string proxy = useProxy ? m_proxyHost + ":" + std::to_string(m_proxyPort) : std::string();
    auto* record = new HttpRequest;
    record->internet =
        InternetOpenA(m_userAgent.c_str(), useProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                      useProxy ? proxy.c_str() : nullptr, nullptr, 0);
    // Each handle is opened only if its parent exists; the first test in the loop below catches
    // any that is missing.
    if (record->internet)
        record->connect =
            InternetConnectA(record->internet, host.data(), parts.nPort, nullptr, nullptr,
                             INTERNET_SERVICE_HTTP, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    // With authentication off no login is offered, and a proxy that demands one answers 407.
    if (record->connect && useProxy && m_proxyAuth) {
        InternetSetOptionA(record->connect, INTERNET_OPTION_PROXY_USERNAME,
                           const_cast<char*>(m_proxyLogin.c_str()), static_cast<DWORD>(m_proxyLogin.size()));
        InternetSetOptionA(record->connect, INTERNET_OPTION_PROXY_PASSWORD,
                           const_cast<char*>(m_proxyPassword.c_str()),
                           static_cast<DWORD>(m_proxyPassword.size()));
    }
    // An HTTPS address is served over TLS, with the certificate checked.
    DWORD flags = INTERNET_FLAG_RELOAD | (parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0);
    if (record->connect)
        record->request =
            HttpOpenRequestA(record->connect, "GET", path.data(), nullptr, nullptr, nullptr, flags, 0);

    bool ok = false;
    bool again = true;
    // One pass is one send; it repeats only after the dialog has supplied a login, so repeated 407
    // answers can bring the dialog up again.
    while (again) {
        again = false;
        if (!record->internet || !record->connect || !record->request)
            break;
        HttpSendRequestA(record->request, extraHeaders.c_str(), static_cast<DWORD>(extraHeaders.size()),
                         nullptr, 0);
        DWORD status = 0, size = sizeof(status);
        // When no status can be read, for example because no answer came, 0 is recorded. As that
        // is not 407, the record is still returned, so callers must check IsStatusOk as well as
        // null.
        if (!HttpQueryInfoA(record->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                            nullptr))
            status = 0;
        record->status = static_cast<LONG>(status);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) {
            ok = true;
            break;
        }
        if (m_noAuthDialog)
            break;
        // Any result but a forced retry, such as a cancelled dialog, ends the attempt and the
        // caller gets null.
        if (InternetErrorDlg(nullptr, record->request, ERROR_INTERNET_INCORRECT_PASSWORD,
                             FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                 FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                             nullptr) != ERROR_INTERNET_FORCE_RETRY)
            break;
        char login[kCredentialSize] = {}, password[kCredentialSize] = {};
        DWORD loginSize = sizeof(login), passwordSize = sizeof(password);
        // The dialog leaves the entered login in the request handle. It is read back here so that
        // later requests, which use new handles, can send it too.
        InternetQueryOptionA(record->request, INTERNET_OPTION_PROXY_USERNAME, login, &loginSize);
        InternetQueryOptionA(record->request, INTERNET_OPTION_PROXY_PASSWORD, password, &passwordSize);
        m_proxyLogin = login;
        m_proxyPassword = password;
        CProxyKey key;
        if (key.Get()) {
            key.SetText("Login", m_proxyLogin);
            key.SetNumber("Auth", 1);
        }
        StorePassword(key.Get());
        m_proxyAuth = true;
        again = true;
    }
    // The record is not yet in the list, so it has to be released here.
    if (!ok) {
        CloseHandles(record);
        delete record;
        return nullptr;
    }
    m_openRequests.push_back(record);
    return record;
}

// Null, a status of 0 and redirects such as 304 are refused; 206, a partial answer, passes.
bool CHttpSession::IsStatusOk(const HttpRequest* request) {
    return request && request->status >= 100 && request->status <= 299;
}

// Null is ignored. Any other pointer must come from OpenRequest of this session and be closed
// once, since the record is deleted whether or not the list still holds it.
void CHttpSession::CloseRequest(HttpRequest* request) {
    if (!request)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_openRequests.remove(request);
    CloseHandles(request);
    delete request;
}
