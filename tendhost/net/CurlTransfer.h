// CCurlTransfer: one libcurl request of the auxiliary service to the maker's servers or a URL it was given.
// Every request speaks HTTP/1.0 and gives up on a peer that does not connect, or that stops moving bytes,
// so that no sender, fetch or download hangs on a dead link.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

class CCurlTransfer {
public:
    static constexpr long kConnectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is abandoned.
    static constexpr long kLowSpeedSeconds = 60;

    explicit CCurlTransfer(const std::string& url);
    ~CCurlTransfer();
    CCurlTransfer(const CCurlTransfer&) = delete;
    CCurlTransfer& operator=(const CCurlTransfer&) = delete;

    // False when the library could not make a handle; Perform then fails.
    bool IsValid() const { return m_curl != nullptr; }
    CURL* Handle() { return m_curl; }

    // Multipart form parts, in the order added; the texts are copied.
    void AddFormField(const std::string& name, const std::string& contents);
    // A file's contents as a part with a file name; false when the file cannot be read.
    bool AddFormFile(const std::string& name, const std::string& path, const std::string& fileName);
    // A body sent as it is (its values already encoded), with its length.
    void SetPostFields(const std::string& body);
    // Every received block is appended to `sink`.
    void CollectBody(std::string* sink);
    // Every received block goes to `write`, which answers how many bytes it took.
    void WriteBodyTo(std::function<size_t(const char*, size_t)> write);
    // Called with the bytes sent and to send; answering true stops the transfer (CURLE_ABORTED_BY_CALLBACK).
    void SetUploadProgress(std::function<bool(int32_t sent, int32_t total)> progress);

    CURLcode Perform();
    // The answer's HTTP status; 0 before an answer.
    long Status() const;
    // Completed with a 2xx answer.
    static bool Succeeded(CURLcode code, long status) {
        return code == CURLE_OK && status >= 200 && status < 300;
    }

private:
    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                          curl_off_t upNow);

    CURL* m_curl = nullptr;
    curl_mime* m_form = nullptr;
    std::string m_postFields;
    std::function<size_t(const char*, size_t)> m_write;
    std::function<bool(int32_t, int32_t)> m_progress;
};

// The value percent-encoded for a URL or a URL-encoded body.
std::string UrlEncode(const std::string& value);

// The base URL of one of the maker's servers: HKLM "Software\Telvar Fullguard" value `setting` when it is
// set, else `defaultBase`; without a trailing "/".
std::string MakerServerUrl(const char* setting, const char* defaultBase);

// The maker's servers, each with its setting.
std::string UploadServerUrl();      // "UploadServer": the sample uploads
std::string StatisticsServerUrl();  // "StatServer": threat and usage statistics, banner replies, support form
std::string WebServerUrl();         // "WebServer": the banner list
