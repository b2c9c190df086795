// Writes one container: header and threat record at construction, then the quarantined objects.
#pragma once

#include "telvar/NoFollow.h"

#include <cstdint>
#include <string>
#include <vector>

#include "qcl/Handles.h"
#include "wardhost/quarantine/ContainerObject.h"

namespace Quarantine {

class CContainerWriter {
public:
    // Creates (or replaces) the file; IOError "Failed to create file" when it cannot be created.
    CContainerWriter(const std::wstring& containerPath, const std::wstring& threatName, int32_t source);
    ~CContainerWriter();
    CContainerWriter(const CContainerWriter&) = delete;
    CContainerWriter& operator=(const CContainerWriter&) = delete;

    // Appends the file's content, scrambled; on failure the container is cut back to where it was. The
    // file is reached without following links; `identity` (may be null) gets the file that was copied.
    void AddObject(const std::wstring& filePath, int32_t type, bool canDisinfect, bool isSuspected,
                   Platform::FileIdentity* identity = nullptr);
    // Seconds since the Unix epoch, taken at construction.
    int64_t GetTime() const { return m_time; }
    // Puts the container on disk and closes it, so that it can be renamed and the original deleted.
    void Close();

private:
    void WriteObject(const std::wstring& filePath, int32_t type, bool canDisinfect, bool isSuspected,
                     Platform::FileIdentity* identity);
    void Write(const void* data, DWORD size);

    QCL::Handle m_file;  // write access, no sharing
    std::wstring m_path;
    std::wstring m_threatName;
    int64_t m_time = 0;
    int32_t m_source = 0;
    std::vector<ContainerObject> m_objects;  // written so far
};

// Seconds since the Unix epoch (UTC), from the system clock.
int64_t CurrentUnixTime();

}  // namespace Quarantine
