/*
 * Wraps one libcurl handle: the constructor sets the limits, the setters add a body and callbacks,
 * Perform runs the request and Status reads the answer's code. Without a handle the setters do
 * nothing and Perform reports the failure. Form parts are copied into libcurl, but the plain body
 * and the callbacks stay in members, so the object must live through Perform. The free functions
 * encode values and find the server base URLs.
 */
#include "tendhost/net/CurlTransfer.h"

#include <windows.h>

#include <mutex>

namespace {

constexpr const char* kProductKey = "Software\\Telvar Fullguard";

// Global initialisation must be complete before other libcurl use; call_once makes concurrent
// first callers wait for it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CCurlTransfer::CCurlTransfer(const std::string& url) {
    GlobalInit();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // Only the web: a URL from outside must not read local files or reach other protocols.
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Fewer than 1 byte a second for 60 seconds ends the transfer. No total time limit is set
    // here, so a slow upload that keeps moving is not cut off.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
}

CCurlTransfer::~CCurlTransfer() {
    if (m_curl)
        curl_easy_cleanup(m_curl);
    // The handle still refers to the form, so the form is freed after it.
    if (m_form)
        curl_mime_free(m_form);
}

void CCurlTransfer::AddFormField(const std::string& name, const std::string& contents) {
    if (!m_curl)
        return;
    if (!m_form)
        m_form = curl_mime_init(m_curl);
    curl_mimepart* part = curl_mime_addpart(m_form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, contents.data(), contents.size());
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, m_form);
}

bool CCurlTransfer::AddFormFile(const std::string& name, const std::string& path,
                                const std::string& fileName) {
    if (!m_curl)
        return false;
    // Read through the system's file calls: the library would take the Windows-form path for a native one.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string contents;
    char block[65536];
    DWORD read = 0;
    bool failed = false;
    // A successful read of 0 bytes marks the end of the file. The form is touched only after the
    // loop, so a failed read leaves no partial part behind.
    while (!(failed = !ReadFile(file, block, sizeof(block), &read, nullptr)) && read != 0)
        contents.append(block, read);
    CloseHandle(file);
    if (failed)
        return false;
    if (!m_form)
        m_form = curl_mime_init(m_curl);
    curl_mimepart* part = curl_mime_addpart(m_form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, contents.data(), contents.size());
    curl_mime_filename(part, fileName.c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, m_form);
    return true;
}

void CCurlTransfer::SetPostFields(const std::string& body) {
    if (!m_curl)
        return;
    // libcurl keeps only the pointer given as CURLOPT_POSTFIELDS, so the text must sit in the
    // member, not in the caller's string.
    m_postFields = body;
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_postFields.c_str());
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_postFields.size()));
}

void CCurlTransfer::CollectBody(std::string* sink) {
    WriteBodyTo([sink](const char* data, size_t size) {
        sink->append(data, size);
        return size;
    });
}

void CCurlTransfer::WriteBodyTo(std::function<size_t(const char*, size_t)> write) {
    if (!m_curl)
        return;
    m_write = std::move(write);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CCurlTransfer::OnWrite);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
}

void CCurlTransfer::SetUploadProgress(std::function<bool(int32_t, int32_t)> progress) {
    if (!m_curl)
        return;
    m_progress = std::move(progress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CCurlTransfer::OnProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
}

CURLcode CCurlTransfer::Perform() {
    if (!m_curl)
        return CURLE_FAILED_INIT;
    // Without a body sink the answer is dropped rather than printed.
    if (!m_write)
        WriteBodyTo([](const char*, size_t size) { return size; });
    return curl_easy_perform(m_curl);
}

long CCurlTransfer::Status() const {
    long status = 0;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A returned count other than size * count makes libcurl stop with CURLE_WRITE_ERROR.
size_t CCurlTransfer::OnWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<CCurlTransfer*>(self)->m_write(data, size * count);
}

// libcurl passes the total before the amount sent, while the callback takes them the other way
// round. Both can be 0 before the upload starts.
int CCurlTransfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow) {
    auto* transfer = static_cast<CCurlTransfer*>(self);
    return transfer->m_progress(static_cast<int32_t>(upNow), static_cast<int32_t>(upTotal)) ? 1 : 0;
}

// For example, "a&b=c" becomes "a%26b%3Dc". A failed escape gives the same empty string as an
// empty value.
std::string UrlEncode(const std::string& value) {
    GlobalInit();
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped)
        return std::string();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

std::string MakerServerUrl(const char* setting, const char* defaultBase) {
    std::string base = defaultBase;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char buffer[1024] = {};
        // One byte is held back so that the zeroed buffer ends the text even when the stored value
        // has no terminator. A value longer than 1023 bytes fails the query and leaves the default
        // in place.
        DWORD size = sizeof(buffer) - 1, type = 0;
        if (RegQueryValueExA(key, setting, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && buffer[0] != '\0')
            base = buffer;
        RegCloseKey(key);
    }
    // Callers append paths that start with "/": a setting ending in "//" loses both, so no doubled
    // slash results.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string UploadServerUrl() {
    return MakerServerUrl("UploadServer", "http://upload.telvarfullguard.com");
}

std::string StatisticsServerUrl() {
    return MakerServerUrl("StatServer", "http://stat.telvarfullguard.com");
}

std::string WebServerUrl() {
    return MakerServerUrl("WebServer", "http://www.telvarfullguard.com");
}
