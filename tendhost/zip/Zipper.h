// CZipper writes zip archives and CUnzipper reads them, over minizip with the file functions of the system,
// on narrow paths of the system code page limited to MAX_PATH.
#pragma once

#include <windows.h>

#include <string>

class CZipper {
public:
    CZipper() = default;
    // Opens at once when a path is given.
    explicit CZipper(const std::string& archivePath, const std::string& rootFolder = std::string(),
                     bool append = false);
    virtual ~CZipper();
    CZipper(const CZipper&) = delete;
    CZipper& operator=(const CZipper&) = delete;

    // Creates the archive, or adds after an existing one's bytes with `append`; relative names are taken
    // under `rootFolder` (empty: the archive's folder).
    bool Open(const std::string& archivePath, const std::string& rootFolder = std::string(),
              bool append = false);
    // Adds one file, deflated; `nameOnly` stores it under its bare name. A path starting "..\" or an absolute
    // one outside the root folder is refused unless `nameOnly` is set.
    bool AddFile(const std::string& path, bool nameOnly = false, DWORD shareMode = FILE_SHARE_READ);
    // Writes the central directory.
    bool Close();
    const std::string& RootFolder() const { return m_root; }

private:
    void* m_archive = nullptr;  // minizip zipFile
    std::string m_root;         // with a trailing "\"
};

class CUnzipper {
public:
    // The name of the current entry and what extraction needs of it.
    struct FileInfo {
        std::string name;  // "/" turned into "\"
        unsigned long crc = 0;
        unsigned long compressedSize = 0;
        unsigned long uncompressedSize = 0;
        unsigned long externalAttributes = 0;
        bool folder = false;
        SYSTEMTIME time{};  // the entry's DOS time, local
    };

    CUnzipper() = default;
    explicit CUnzipper(const std::string& archivePath);
    virtual ~CUnzipper();
    CUnzipper(const CUnzipper&) = delete;
    CUnzipper& operator=(const CUnzipper&) = delete;

    bool Open(const std::string& archivePath);
    void Close();
    // Makes the entry current: its stored name ignoring ASCII case, else with `ignorePath` the first entry
    // whose bare name matches.
    bool GotoFile(const std::string& name, bool ignorePath = false);
    bool GotoFirstFile();
    bool GotoNextFile();
    bool GetFileInfo(FileInfo& info);
    // Writes the current entry under `targetFolder` (empty: the default folder). An entry whose name is
    // absolute or climbs out with ".." is refused, and a file whose data fails its CRC-32 is deleted again.
    bool ExtractCurrentFile(const std::string& targetFolder = std::string(), bool ignorePath = false);
    // The archive's full path without its extension.
    const std::string& DefaultFolder() const { return m_defaultFolder; }

    // Creates the folder and every missing parent; true when it exists as a folder afterwards.
    static bool CreateFolder(const std::string& path);
    // Whether an entry name stays inside the folder it is extracted to.
    static bool IsSafeEntryName(const std::string& name);

private:
    void* m_archive = nullptr;  // minizip unzFile
    std::string m_defaultFolder;
};
