// Opens and parses one container, and writes its objects back out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qcl/Handles.h"
#include "wardhost/quarantine/ContainerObject.h"

namespace Quarantine {

class CContainerReader {
public:
    // CorruptedContainer for a bad header or object, IOError for a failed system call.
    explicit CContainerReader(const std::wstring& containerPath);
    ~CContainerReader();
    CContainerReader(const CContainerReader&) = delete;
    CContainerReader& operator=(const CContainerReader&) = delete;

    std::optional<ContainerObject> GetObject(size_t index) const;
    size_t GetObjectCount() const { return m_objects.size(); }
    // Writes one object's content to `destination`, then its times and attributes when stored.
    void Extract(const std::wstring& destination, size_t index, bool overwrite);

    const std::wstring& GetThreatName() const { return m_threatName; }
    int64_t GetTime() const { return m_time; }
    int32_t GetSource() const { return m_source; }

private:
    void Parse();
    void Read(void* data, DWORD size);
    void Seek(uint64_t position);

    std::wstring m_threatName;
    int64_t m_time = 0;
    int32_t m_source = 0;
    wchar_t m_diskLetter = L'C';  // stands for '?' in stored paths
    QCL::Handle m_file;           // read access, shared read
    std::vector<ContainerObject> m_objects;
};

}  // namespace Quarantine
