/*
 * Fetches a URL into a file without exposing a half-written target. DownloadFile hands copies of
 * its arguments to a detached thread, and Download does the work there, or on the caller's own
 * thread when called directly. The body goes into a temporary file beside the target and is moved
 * over it once the transfer, the HTTP status and the writes have all succeeded. A process-wide
 * counter follows the bytes written, so a poll needs no handle to the download.
 */
#include "tendhost/senders/ServerData.h"

#include <exception>
#include <thread>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "tendhost/net/CurlTransfer.h"

volatile LONG ServerData::s_downloaded = -1;

namespace {

log4cplus::Logger DownloadLogger() {
    return QCL::Log::Get("main");
}

// Keeps the trailing separator: "C:\data\a.bin" gives "C:\data\", and a bare "a.bin" gives ".",
// the current folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

bool ServerData::DownloadFile(const std::string& url, const std::string& path,
                              std::shared_ptr<const std::atomic<bool>> clientGone) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_url = url;
        m_path = path;
    }
    try {
        // The thread takes its own copies: the next call may overwrite the fields at once.
        std::thread([url, path, clientGone] { Download(url, path, clientGone); }).detach();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(DownloadLogger(), "DownloadFile: no thread: " << e.what());
    }
    return true;
}

bool ServerData::Download(const std::string& url, const std::string& path,
                          const std::shared_ptr<const std::atomic<bool>>& clientGone) {
    InterlockedExchange(&s_downloaded, 0);
    // The answer goes to a temporary file beside the target, which takes its place only when complete.
    wchar_t partName[MAX_PATH + 1] = {};
    // With 0 as the unique number the call also creates the file, so the name is already taken
    // when CreateFileA reopens it below. Sharing the target's folder keeps the final move on one
    // volume, where it is a rename.
    if (GetTempFileNameW(AnsiToWide(FolderOf(path)).c_str(), L"tdl", 0, partName) == 0) {
        QCL_LOG_ERROR(DownloadLogger(), "DownloadFile: no file can be made beside " << path);
        return false;
    }
    std::string part = WideToAnsi(partName);
    HANDLE file =
        CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(part.c_str());
        QCL_LOG_ERROR(DownloadLogger(), "DownloadFile: " << path << " cannot be written");
        return false;
    }
    bool written = true;
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    {
        CCurlTransfer transfer(url);
        transfer.WriteBodyTo([&](const char* data, size_t size) -> size_t {
            DWORD done = 0;
            if (!WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) || done != size) {
                written = false;
                // Taking fewer bytes than offered is how a libcurl body writer reports an error
                // and ends the transfer.
                return 0;
            }
            InterlockedExchangeAdd(&s_downloaded, static_cast<LONG>(done));
            return size;
        });
        // Called about once a second also while the server sends nothing.
        transfer.SetUploadProgress(
            [&clientGone](int32_t, int32_t) { return clientGone && clientGone->load(); });
        code = transfer.Perform();
        status = transfer.Status();
    }
    // The handle was opened without sharing, so it must be closed before the file can be moved or
    // deleted.
    CloseHandle(file);
    // The order matters: the move is tried only when every chunk was written and the server
    // answered with success, so an error page does not replace the target.
    bool ok = written && CCurlTransfer::Succeeded(code, status) &&
              MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        DeleteFileA(part.c_str());
        if (code == CURLE_ABORTED_BY_CALLBACK)
            QCL_LOG_WARN(DownloadLogger(), "DownloadFile of " << url << " stopped: its client is gone");
        else
            QCL_LOG_ERROR(DownloadLogger(), "DownloadFile of " << url
                                                               << " failed: " << curl_easy_strerror(code)
                                                               << ", HTTP status " << status);
    }
    InterlockedExchange(&s_downloaded, -1);
    return ok;
}
