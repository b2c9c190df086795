// ServerData: the download of a URL into a file that the interface asks for (DownloadFile), on a thread of
// its own, with the bytes written so far for GetDownloadedSize. The file is written only from a complete,
// successful answer: a failed transfer or an error page leaves the target as it was.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ServerData {
public:
    // Starts the download and returns at once; the thread is not waited for. Once `clientGone` (may be
    // null) is set, the download stops and leaves the target as it was: nobody waits for it any more.
    bool DownloadFile(const std::string& url, const std::string& path,
                      std::shared_ptr<const std::atomic<bool>> clientGone = nullptr);
    // Bytes received by the current download; -1 once it has ended, whatever its outcome.
    int32_t GetDownloadedSize() const { return InterlockedCompareExchange(&s_downloaded, 0, 0); }

    // One download, on the calling thread; true when the file was written.
    static bool Download(const std::string& url, const std::string& path,
                         const std::shared_ptr<const std::atomic<bool>>& clientGone = nullptr);

private:
    static volatile LONG s_downloaded;  // shared by every download of the process
    std::mutex m_lock;                  // guards the two fields below
    std::string m_url;
    std::string m_path;
};
