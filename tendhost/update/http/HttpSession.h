// The update engine's WinINet session: the user agent, the proxy settings of the product's proxy key, and the
// requests it has handed out and not yet closed.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <list>
#include <mutex>
#include <string>

#include "tendhost/update/http/ProxySecretStore.h"

// One open request: its three handles and the HTTP status of the last send.
struct HttpRequest {
    HINTERNET internet = nullptr;
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    LONG status = 0;
};

class CHttpSession {
public:
    // The proxy key under HKEY_CURRENT_USER of the account that runs the service.
    static constexpr const char* kProxyKey = "Software\\Qarvin Antivirus\\Proxy";

    // Loads the proxy settings; a password still kept in the old scrambled form is moved to `secrets` once.
    explicit CHttpSession(CProxySecretStore secrets = CProxySecretStore());
    ~CHttpSession();
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    void SetUserAgent(const std::string& agent) { m_userAgent = agent; }
    void SetNoAuthDialog(bool noDialog) { m_noAuthDialog = noDialog; }
    bool SaveProxySettings(const std::string& host, LONG port, const std::string& login,
                           const std::string& password, LONG proxyType, bool authenticate);
    bool DisableProxy();

    // GET with INTERNET_FLAG_RELOAD and the extra headers; any HTTP status gives a record, except a 407 that
    // no login follows. None when the URL cannot be split or a handle cannot be opened.
    HttpRequest* OpenRequest(const std::string& url, const std::string& extraHeaders);
    static bool IsStatusOk(const HttpRequest* request);
    void CloseRequest(HttpRequest* request);

    const std::string& ProxyHost() const { return m_proxyHost; }
    LONG ProxyPort() const { return m_proxyPort; }
    const std::string& ProxyLogin() const { return m_proxyLogin; }
    const std::string& ProxyPassword() const { return m_proxyPassword; }
    bool ProxyAuthentication() const { return m_proxyAuth; }
    LONG SettingsSource() const { return m_settingsFrom; }
    LONG ProxyType() const { return m_proxyType; }
    const std::string& UserAgent() const { return m_userAgent; }

    // The 7-byte key of the old password scramble: HKLM "Software\Telvar Fullguard" "ProxyScrambleKey".
    static std::string ScrambleKey();
    static std::string Scramble(const std::string& text, const std::string& key);

private:
    void LoadProxySettings();
    void StorePassword(HKEY key);
    static void CloseHandles(HttpRequest* request);

    std::mutex m_lock;  // held by OpenRequest (for its whole run), CloseRequest and the destructor
    std::string m_userAgent;
    std::string m_proxyHost;
    LONG m_proxyPort = 0;
    std::string m_proxyLogin;
    std::string m_proxyPassword;  // plain in memory only
    bool m_proxyAuth = false;
    LONG m_settingsFrom = 0;  // 0 direct connection, anything else the proxy
    LONG m_proxyType = 0;     // kept for the caller, not used to connect
    bool m_noAuthDialog = false;
    std::list<HttpRequest*> m_openRequests;
    CProxySecretStore m_secrets;
};
