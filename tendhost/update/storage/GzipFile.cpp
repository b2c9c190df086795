// Compression of the update log into a gzip file.
#include <windows.h>

#include <zlib.h>

#include <vector>

#include "tendhost/update/tool/UETool.h"

namespace {

// One gzip stream of the whole buffer at level 9; an empty buffer gives the empty stream gzclose would write.
bool Compress(const std::vector<char>& data, std::vector<unsigned char>& out) {
    z_stream stream = {};
    // Adding 16 to the window size of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call can finish because the output was sized from deflateBound; a result
    // other than Z_STREAM_END counts as failure.
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace

// Returns 0 on success, -5 when just the write failed and -1 for the other failures. The source is
// opened first, so a missing one leaves an existing target alone.
LONG GzipFile(const std::string& sourcePath, const std::string& targetPath) {
    HANDLE source = CreateFileA(sourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE target = CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return -1;
    }
    LONG result = 0;
    std::vector<char> data;
    LARGE_INTEGER size = {};
    // The upper limit keeps the size within the 32-bit counts that ReadFile and zlib take; an
    // empty source is an error too.
    if (!GetFileSizeEx(source, &size) || size.QuadPart == 0 || size.QuadPart > 0x7FFFFFFF) {
        result = -1;
    } else {
        data.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(source, data.data(), static_cast<DWORD>(data.size()), &read, nullptr) ||
            read != data.size()) {
            result = -1;
            data.clear();
        }
    }
    std::vector<unsigned char> compressed;
    // After a failed read the target still receives an empty gzip stream, while result keeps its
    // -1.
    bool closedOk = Compress(result == 0 ? data : std::vector<char>(), compressed);
    DWORD written = 0;
    bool wrote =
        WriteFile(target, compressed.data(), static_cast<DWORD>(compressed.size()), &written, nullptr) &&
        written == compressed.size();
    if (result == 0 && !wrote)
        result = -5;
    CloseHandle(source);
    // CloseHandle stands first so that a failed compression cannot skip it.
    closedOk = CloseHandle(target) && closedOk;
    return closedOk ? result : -1;
}
