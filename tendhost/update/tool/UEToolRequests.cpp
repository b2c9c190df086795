// Requests to the update server and the response store.
#include <vector>

#include "tendhost/update/tool/UETool.h"

bool CUETool::SplitUrl(const std::string& url, std::string& host, std::string& path) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    size_t slash = url.find('/', scheme + 3);
    if (slash == std::string::npos)
        return false;
    host = url.substr(scheme + 3, slash - scheme - 3);
    path = url.substr(slash);
    return true;
}

// Host and path serve only to check the URL; if the error sink returns, the request is tried all
// the same. The returned handle belongs to m_currentRequest and is released by
// CloseCurrentRequest. That call is needed after a null result too, since the request record is
// already stored.
HINTERNET CUETool::OpenUrl(const std::string& url, DWORD startOffset) {
    std::string host, path;
    if (!SplitUrl(url, host, path) && m_errorSink)
        m_errorSink->OnUrlError();
    m_session->SetUserAgent(m_userAgent);
    std::string headers;
    // An offset of 1000 asks for "bytes=1000-", that is, everything from byte 1000 to the end.
    if (startOffset != 0)
        headers = "Range: bytes=" + std::to_string(startOffset) + "-\r\n\r\n";
    m_currentRequest = m_session->OpenRequest(url, headers);
    if (!CHttpSession::IsStatusOk(m_currentRequest) || !m_currentRequest->connect ||
        !m_currentRequest->request)
        return nullptr;
    return m_currentRequest->request;
}

void CUETool::CloseCurrentRequest() {
    if (!m_currentRequest)
        return;
    m_session->CloseRequest(m_currentRequest);
    // Resetting the pointer makes a second call do nothing, which SendRequest relies on when
    // FailStep has already closed the request.
    m_currentRequest = nullptr;
}

// A failed step: false at once, or the engine's server error, which ends the run there.
bool CUETool::FailStep(bool reportErrors) {
    // After false the request is closed and its handle must not be used again. After true it is
    // still open, so the caller may go on with it.
    if (!reportErrors || !m_errorSink) {
        CloseCurrentRequest();
        return false;
    }
    m_errorSink->OnServerError();
    return true;
}

bool CUETool::SendRequest(const std::string& url, bool reportErrors) {
    Log("Sending request:  " + url);
    HINTERNET request = OpenUrl(url, 0);
    if (!request) {
        CloseCurrentRequest();
        return false;
    }
    DWORD status = 0, size = sizeof(status);
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        Log("ERROR: HttpQueryInfo returns FALSE. Can't determinet HTTP status code.");
        // Without a status there is nothing to read, even when the error sink returns.
        FailStep(reportErrors);
        CloseCurrentRequest();
        return false;
    }
    // If the error sink returns, the body of the error answer is read and parsed like any other.
    if (status != HTTP_STATUS_OK) {
        Log("ERROR: HTTP status code " + std::to_string(status) + ".");
        if (!FailStep(reportErrors))
            return false;
    }
    // Each read asks for no more than what is left up to kAnswerDataLimit. The zero written behind
    // the data needs kAnswerBufferSize to be larger than that limit.
    std::vector<char> buffer(kAnswerBufferSize, 0);
    size_t filled = 0;
    int failedReads = 0;
    bool reading = true;
    while (reading) {
        DWORD read = 0;
        DWORD wanted = static_cast<DWORD>(kAnswerDataLimit - filled);
        if (InternetReadFile(request, buffer.data() + filled, wanted, &read)) {
            // Only failures in a row count towards kMaxFailedReads.
            failedReads = 0;
            // WinINet marks the end of the data by a read that succeeds with zero bytes.
            if (read == 0) {
                reading = false;
            } else {
                filled += read;
                Sleep(10);
            }
            continue;
        }
        DWORD error = GetLastError();
        // An invalid handle will not recover, so this error is not retried like the others.
        if (error == ERROR_INVALID_HANDLE) {
            Log("ERROR: InternetReadFile returns \"Handle is invalid\".");
            if (!FailStep(reportErrors))
                return false;
            reading = false;
            continue;
        }
        // A read that keeps failing gives the answer up instead of retrying for ever.
        if (++failedReads >= kMaxFailedReads) {
            Log("ERROR: InternetReadFile failed " + std::to_string(failedReads) + " times, error " +
                std::to_string(error) + ".");
            if (!FailStep(reportErrors))
                return false;
            reading = false;
            continue;
        }
        Sleep(10);
    }
    // The log and ParseResponse take the buffer as zero-terminated text. After reading was given
    // up with the sink's consent, this is the part that arrived, and it is still parsed.
    buffer[filled] = 0;
    if (m_detailedLog) {
        Log("Raw (unparsed) server response:\r\n");
        Log(buffer.data());
        Log("End of raw server response.\r\n");
    }
    ParseResponse(buffer.data());
    if (m_detailedLog) {
        Log("Server response (parsed):");
        for (size_t i = 0; i < m_responseEntries.size(); ++i)
            Log(GetResponseEntryText(static_cast<int>(i)));
    }
    CloseCurrentRequest();
    return true;
}

// Turns "key:a,b" into an entry with the key and the values a and b. It reloads the shared
// m_tokenizer, so it must not be called from inside one of the readers' ForEachLine callbacks.
void CUETool::ParseResponse(const char* text) {
    m_tokenizer.ClearRules();
    m_tokenizer.SetNameValueSeparator(":");
    m_tokenizer.AddLineSeparator("\r\n");
    m_tokenizer.AddLineSeparator("\n\r");
    // A server that ends its lines with LF alone is read line by line too, not as one long line.
    m_tokenizer.AddLineSeparator("\n");
    m_tokenizer.AddTokenSeparator(",");
    std::string copy = text ? text : "";
    m_tokenizer.LoadText(copy.c_str(), static_cast<int>(copy.size()));
    // Each answer replaces the entries of the one before. A line with a key but no values is not
    // stored.
    m_responseEntries.clear();
    m_tokenizer.ForEachLine([this] {
        std::string key = m_tokenizer.FirstToken();
        if (key.empty())
            return;
        std::vector<std::string> values;
        m_tokenizer.CopyTokensAfterFirst(values);
        if (!values.empty())
            m_responseEntries.emplace(key, std::move(values));
    });
}

// Walks to the entry from the start, in the container's order. An index below zero or past the end
// gives an empty string. The values are joined without a separator, so a and b under k read "k :
// ab".
std::string CUETool::GetResponseEntryText(int index) const {
    auto it = m_responseEntries.begin();
    for (int i = 0; i < index && it != m_responseEntries.end(); ++i)
        ++it;
    if (index < 0 || it == m_responseEntries.end())
        return std::string();
    std::string text = it->first + " : ";
    for (const std::string& value : it->second)
        text += value;
    return text;
}

// Gives one list of values for each entry stored under the keyword, and an empty result when there
// is none.
std::vector<std::vector<std::string>> CUETool::FindResponse(const std::string& keyword) const {
    std::vector<std::vector<std::string>> found;
    auto range = m_responseEntries.equal_range(keyword);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->second);
    return found;
}

// Without useProxy the other arguments are ignored.
void CUETool::ConfigureProxy(bool useProxy, bool useAuth, const std::string& host, LONG port,
                             const std::string& user, const std::string& password) {
    if (useProxy)
        m_session->SaveProxySettings(host, port, user, password, 0, useAuth);
    else
        m_session->DisableProxy();
}

// True means that the user's offline mode was on and was asked to end, so a caller can tell
// whether there is a state to bring back with ReturnToOfflineMode.
bool LeaveOfflineMode() {
    DWORD state = 0, size = sizeof(state);
    if (InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size) &&
        (state & INTERNET_STATE_DISCONNECTED_BY_USER)) {
        INTERNET_CONNECTED_INFO info = {INTERNET_STATE_CONNECTED, 0};
        InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &info, sizeof(info));
        return true;
    }
    return false;
}

// The result is false in every case and does not tell whether the state was changed.
bool ReturnToOfflineMode() {
    INTERNET_CONNECTED_INFO info = {INTERNET_STATE_DISCONNECTED_BY_USER, 0};
    InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &info, sizeof(info));
    DWORD flags = 0;
    InternetGetConnectedState(&flags, 0);
    return false;
}
