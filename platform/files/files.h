// The kernel object behind a file handle, and the file internals other platform areas reuse.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "telvar/KernelObjects.h"

namespace Platform {

// An open file, folder or alternate stream. Share-mode locks live on `m_lockFd` (which may be `m_fd`)
// and go away with it.
class CFileObject : public KernelObject {
public:
    ~CFileObject() override;

    int Fd() const { return m_fd; }
    const std::string& NativePath() const { return m_native; }
    DWORD Access() const { return m_access; }
    bool IsDirectory() const { return m_directory; }
    bool IsStream() const { return !m_stream.empty(); }
    int NativeDescriptor() const override { return m_fd; }

    // Guards the stream buffer and position; plain files keep their position in the descriptor.
    std::mutex m_streamLock;

    int m_fd = -1;
    int m_lockFd = -1;     // the descriptor carrying the share-mode locks, -1 when none
    std::string m_native;  // native path as opened
    DWORD m_access = 0;    // the granted access mask, generic rights resolved
    bool m_directory = false;
    bool m_deleteOnClose = false;
    std::string m_stream;      // extended-attribute name of an alternate stream, "" for the file itself
    std::string m_streamData;  // the stream's bytes, written through on every WriteFile
    uint64_t m_streamPos = 0;
};

// The file object behind a handle, with ERROR_INVALID_HANDLE set when there is none.
std::shared_ptr<CFileObject> LookupFile(HANDLE handle);

// Opens a file (not a stream) as CreateFileW does, share modes included. Null with the last error set;
// `existed` tells whether the file was there before.
std::shared_ptr<CFileObject> OpenFileObject(const std::string& native, DWORD access, DWORD share,
                                            DWORD disposition, DWORD flagsAndAttributes, bool& existed);

// Access rights with the generic rights spelled out as the data rights that share modes weigh.
DWORD ResolveFileAccess(DWORD desired);

}  // namespace Platform
