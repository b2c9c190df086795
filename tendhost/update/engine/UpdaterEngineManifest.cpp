// The signed manifest step of an answer: what binds the announced version to the files that make it.
#include <windows.h>

#include <set>
#include <vector>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/engine/UpdaterEngine.h"
#include "tendhost/update/engine/VersionedBases.h"

namespace UpdateEngine {

// For this one product the version comes from the bases folder named in avbd.cur, which can differ
// from the ProductVersion option. If the file names no valid folder or reading throws, the option
// is used, as it is for other products.
std::string CUpdaterEngine::VersionInUse() const {
    if (NoCaseEquals(m_tool.GetOption("ProductAbbreviation"), "RIVAZ")) {
        try {
            std::wstring current = AnsiToWide(ReadFileFirstLine(GetBasesFilePath("avbd.cur")));
            if (!current.empty() && IsBasesFolder(current))
                return QCL::ToNarrow(ReadFirstLineW(current + L"\\avbd.ver"));
        } catch (const std::exception&) {
            // No readable folder in use: the option says what is installed.
        }
    }
    return TrimSpaces(m_tool.GetOption("ProductVersion"));
}

// Fetches the manifest named in the answer, verifies it and holds it against the files and modules
// on offer. Each refusal goes through fail, which throws, so a normal return means that m_manifest
// is filled and matches the answer.
void CUpdaterEngine::LoadManifest(const std::vector<InternalFileInfo>& files,
                                  const std::vector<InternalModuleInfo>& modules,
                                  const std::string& version) {
    // Cleared first, so that no earlier manifest still counts as loaded when a step below throws.
    m_manifestLoaded = false;
    // It never returns. The code below relies on this, for example when it uses an iterator right
    // after testing it.
    auto fail = [&](const std::string& why) {
        Log("Fatal error: the update manifest is refused: " + why + ". Nothing is installed.");
        m_returnCode = UPDATER_CHECKSUM_FAILED;
        throw UPDATER_CHECKSUM_FAILED;
    };
    auto named = m_tool.FindResponse(kManifestKeyword);
    if (named.empty() || named[0].empty() || TrimSpaces(named[0][0]).empty())
        fail("the answer names no signed manifest");
    InternalFileInfo manifestFile;
    manifestFile.name = kManifestName;
    manifestFile.address = TrimSpaces(named[0][0]);
    std::string local = PathJoin(m_workingFolder, manifestFile.name);
    // The manifest is fetched with the same method as the update files, but its bytes are not part
    // of the progress. The counter is put back whether or not the fetch succeeds.
    uint32_t counted = m_downloadedBytes;
    bool fetched = false;
    try {
        fetched = DownloadFile(local, manifestFile);
    } catch (UpdaterReturnCodes) {
        fetched = false;
    }
    m_downloadedBytes = counted;
    // Tested before the fetch result, so that a stop is reported as a stop and not as a refused
    // manifest.
    if (IsStopRequested())
        throw UPDATER_STOPPED;
    if (!fetched)
        fail("it cannot be fetched from " + manifestFile.address);
    // Keep this ahead of the parsing, so that the signature step comes before any use of the
    // content.
    VerifySignature(local, manifestFile);
    std::string text;
    HANDLE file =
        CreateFileA(local.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char block[4096];
        DWORD read = 0;
        while (ReadFile(file, block, sizeof(block), &read, nullptr) && read > 0)
            text.append(block, read);
        CloseHandle(file);
    }
    // The text is in memory now, and the file is not one of those to install.
    DeleteFileA(local.c_str());
    std::string why;
    UpdateManifest manifest;
    if (!ParseManifest(text, manifest, why))
        fail(why);

    if (manifest.version != version)
        fail("it is for version " + manifest.version + ", the answer announces " + version);
    uint64_t offered = 0, inUse = 0;
    if (!ParseBasesVersion(AnsiToWide(manifest.version), offered))
        fail("its version " + manifest.version + " is no version");
    std::string used = VersionInUse();
    // A repair (its own folder to fetch into) may fetch the version in use again; nothing may go back.
    const bool repair = !m_tool.GetOption("TargetDir").empty();
    if (ParseBasesVersion(AnsiToWide(used), inUse) && (offered < inUse || (offered == inUse && !repair)))
        fail("version " + manifest.version + " is not newer than the version in use, " + used);

    // Collects the distinct names, ignoring case, so an entry offered twice counts once.
    std::set<std::string, NoCaseLess> listed;
    auto check = [&](const InternalFileInfo& entry) {
        auto it = manifest.files.find(entry.name);
        if (it == manifest.files.end())
            fail("it does not name " + entry.name);
        if (it->second.size != entry.size)
            fail("it gives " + entry.name + " " + std::to_string(it->second.size) + " bytes, the answer " +
                 std::to_string(entry.size));
        listed.insert(entry.name);
    };
    for (const InternalFileInfo& entry : files)
        check(entry);
    for (const InternalModuleInfo& entry : modules)
        check(entry);
    // Each collected name was found in the manifest, so equal counts mean that none is left out.
    // With three files in the manifest and an answer of a, A and b, the count is 2 and the answer
    // is refused.
    if (listed.size() != manifest.files.size())
        fail("the answer leaves out some of its files");
    m_manifest = std::move(manifest);
    // Set last, after all checks have passed.
    m_manifestLoaded = true;
    Log("The signed manifest of version " + m_manifest.version + " is valid.");
}

}  // namespace UpdateEngine
