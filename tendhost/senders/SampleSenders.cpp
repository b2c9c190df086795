/*
 * Sends sample files to the upload server as zipped multipart posts. Both senders first refuse a
 * file that is unreadable or too large, then hold a temporary file whose destructor removes it on
 * each return. The simple sender zips and posts straight away; the smart one first posts digest
 * and size, and zips only when the answer repeats the digest. The controller is asked for a stop
 * only while the upload runs, and a stop counts as success, like a server that does not want the
 * file.
 */
#include "tendhost/senders/SampleSenders.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/net/CurlTransfer.h"
#include "tendhost/update/engine/Md5.h"
#include "tendhost/zip/Zipper.h"

namespace {

log4cplus::Logger SenderLogger() {
    return QCL::Log::Get("main");
}

// The file's size, or none when it cannot be opened.
std::optional<int64_t> SampleFileSize(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size{};
    BOOL known = GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    return static_cast<int64_t>(size.QuadPart);
}

std::string LastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A unique temporary file in the service's private uploads folder (the sample may be a file only the
// service can read), deleted when the upload ends on any path and swept at the next start after a crash.
class CSampleTempFile {
public:
    CSampleTempFile() {
        std::string folder = GetUploadsFolder();
        wchar_t name[MAX_PATH + 1] = {};
        // With 0 as the number, GetTempFileNameW creates the file itself, which reserves the name.
        // On failure m_path stays empty, which the senders check and the destructor skips.
        if (!folder.empty() && GetTempFileNameW(AnsiToWide(folder).c_str(), L"qtmp", 0, name) != 0)
            m_path = WideToAnsi(name);
    }
    ~CSampleTempFile() {
        if (!m_path.empty())
            DeleteFileA(m_path.c_str());
    }
    // A copy would delete the file while the other object still uses it.
    CSampleTempFile(const CSampleTempFile&) = delete;
    CSampleTempFile& operator=(const CSampleTempFile&) = delete;
    const std::string& Path() const { return m_path; }
    std::string Name() const { return LastPathComponent(m_path); }

private:
    std::string m_path;
};

bool ZipSample(const std::string& path, const std::string& zipPath) {
    CZipper zipper(zipPath);
    bool added = zipper.AddFile(path, true, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // Close stands first so that the archive is closed even when AddFile failed.
    return zipper.Close() && added;
}

// The upload reports its progress to the controller and ends when the user stopped it.
void WatchUpload(CCurlTransfer& transfer, ISenderController& controller) {
    // The controller is held by reference and must outlive Perform. Returning true makes libcurl
    // end with CURLE_ABORTED_BY_CALLBACK, which UploadDone accepts.
    transfer.SetUploadProgress([&controller](int32_t sent, int32_t total) {
        if (controller.IsStopped())
            return true;
        controller.SetProgress(sent, total);
        return false;
    });
}

// Sent, or stopped by the user; an error answer of the server is no success.
bool UploadDone(CURLcode code, long status, const char* what) {
    // CURLE_OK with status 404 falls through to the log and fails; an abort passes whatever the
    // status.
    if (code == CURLE_ABORTED_BY_CALLBACK || CCurlTransfer::Succeeded(code, status))
        return true;
    QCL_LOG_ERROR(SenderLogger(),
                  what << " failed: " << curl_easy_strerror(code) << ", HTTP status " << status);
    return false;
}

}  // namespace

bool CSimpleSender::Send(ISenderController& controller) {
    std::optional<int64_t> size = SampleFileSize(m_path);
    // The limit is 10,485,760 bytes: a file of just that size is accepted, one byte more is
    // refused.
    if (!size || *size > kMaxSampleSize)
        return false;
    CSampleTempFile zip;
    if (zip.Path().empty() || !ZipSample(m_path, zip.Path()))
        return false;
    CCurlTransfer transfer(UploadServerUrl() + "/");
    transfer.AddFormField("type", "virus");
    // The part is named after the sample, while its file name is that of the temporary zip. The
    // contents are read into the form here, so Perform no longer needs the zip.
    if (!transfer.AddFormFile(LastPathComponent(m_path), zip.Path(), zip.Name()))
        return false;
    WatchUpload(transfer, controller);
    CURLcode code = transfer.Perform();
    return UploadDone(code, transfer.Status(), "Sample upload");
}

CSmartSender::CSmartSender(std::string path, std::string threatName, bool falsePositive)
    : m_path(std::move(path)),
      m_threatName(std::move(threatName)),
      m_falsePositive(falsePositive),
      m_pcid(std::to_string(CPcId::Instance().Value())) {}

bool CSmartSender::QueryServer(const std::string& digest, const std::string& size, std::string& answer) {
    CCurlTransfer transfer(UploadServerUrl() + "/upload_viri/");
    // Each value is percent-encoded, so that a threat name cannot add fields of its own.
    transfer.SetPostFields("md5[]=" + UrlEncode(digest) + "&virusname[]=" + UrlEncode(m_threatName) +
                           "&size[]=" + UrlEncode(size) + "&pcid=" + UrlEncode(m_pcid) +
                           "&type=" + (m_falsePositive ? "true" : "false"));
    transfer.CollectBody(&answer);
    CURLcode code = transfer.Perform();
    if (CCurlTransfer::Succeeded(code, transfer.Status()))
        return true;
    QCL_LOG_ERROR(SenderLogger(), "Sample query failed: " << curl_easy_strerror(code) << ", HTTP status "
                                                          << transfer.Status());
    return false;
}

// The multipart values go out raw, since form parts need no percent-encoding. Digest and size
// describe the original file, not the zip.
bool CSmartSender::UploadSample(ISenderController& controller, const std::string& zipPath,
                                const std::string& digest, const std::string& size) {
    CCurlTransfer transfer(UploadServerUrl() + "/upload_viri/");
    transfer.AddFormField("md5", digest);
    transfer.AddFormField("virusname", m_threatName);
    transfer.AddFormField("size", size);
    transfer.AddFormField("type", m_falsePositive ? "true" : "false");
    std::string zipName = LastPathComponent(zipPath);
    if (!transfer.AddFormFile(zipName, zipPath, zipName))
        return false;
    WatchUpload(transfer, controller);
    CURLcode code = transfer.Perform();
    return UploadDone(code, transfer.Status(), "Sample upload");
}

bool CSmartSender::Send(ISenderController& controller) {
    std::optional<int64_t> size = SampleFileSize(m_path);
    if (!size || *size > kMaxSampleSize)
        return false;
    CSampleTempFile zip;
    if (zip.Path().empty())
        return false;
    // The digest text is released with std::free, so its buffer must come from malloc.
    std::unique_ptr<char, decltype(&std::free)> digestText(ComputeFileMd5(m_path.c_str()), &std::free);
    // A file that cannot be read has no digest to announce.
    if (!digestText)
        return false;
    std::string digest = digestText.get();
    std::string sizeText = std::to_string(static_cast<uint64_t>(*size));

    std::string answer;
    if (!QueryServer(digest, sizeText, answer))
        return false;
    if (answer.empty())
        return false;
    // The first line, untrimmed: the digest when the server wants the file.
    std::string first = answer.substr(0, answer.find('\n'));
    // With digest "ab12", the answer "AB12\nok" gives "AB12" and matches, as case is ignored.
    // "ab12\r\n" leaves five characters, so it counts as not wanted and Send returns true without
    // an upload.
    if (first.size() != digest.size() || _stricmp(first.c_str(), digest.c_str()) != 0)
        return true;
    if (!ZipSample(m_path, zip.Path()))
        return false;
    return UploadSample(controller, zip.Path(), digest, sizeText);
}
