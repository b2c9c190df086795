// The engine's run: the server loop, the dispatch by command, the answers to "check" and "update", the
// install step, the exit step, and the two-phase run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "qcl/StringConv.h"
#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/update/engine/UpdaterEngine.h"
#include "tendhost/update/engine/UpdateSignature.h"
#include "tendhost/update/engine/VersionedBases.h"

namespace UpdateEngine {

namespace {

// Floor, in milliseconds, on how long one server request takes, counted from just before
// SendRequest.
constexpr DWORD kRequestMinimumMs = 2000;
// Counts the retries after the first attempt, not the attempts in total. DownloadEntry gives up
// only when a failure finds its counter at 0, so 3 allows four full downloads, and a failed resume
// uses up none of them.
constexpr int kDownloadTries = 3;

// Sleeps for whatever is left of the minimum: an answer after 500 ms waits another 1500 ms, one
// after 2500 ms waits no more. The unsigned subtraction stays right when the tick count wraps to 0
// between the two readings.
void WaitOut(DWORD startTick) {
    DWORD passed = GetTickCount() - startTick;
    if (passed < kRequestMinimumMs)
        Sleep(kRequestMinimumMs - passed);
}

// Looks at the first matching line alone: if that line has no field the result is empty, even when
// a later line has one.
std::string FirstField(const CUETool& tool, const char* keyword) {
    auto lines = tool.FindResponse(keyword);
    return lines.empty() || lines[0].empty() ? std::string() : lines[0][0];
}

// The field of the last line with the keyword; empty when there is none.
std::string LastField(const CUETool& tool, const char* keyword) {
    auto lines = tool.FindResponse(keyword);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty())
            return (*it)[0];
    return std::string();
}

// An empty folder gives the bare name, and a folder that already ends in a backslash gets no
// second one.
std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\')
        return folder + name;
    return folder + "\\" + name;
}

// Reads one answer line by position: name, size, CRC, address. Missing trailing fields become 0 or
// empty, so " a.cab", "1200", "77" gives name "a.cab", size 1200, crc 77 and no address. Both
// numbers are decimal, and text that is no number reads as 0.
template <class Info>
Info EntryFrom(const std::vector<std::string>& fields) {
    Info info;
    info.name = fields.size() > 0 ? TrimSpaces(fields[0]) : std::string();
    info.size = fields.size() > 1 ? static_cast<int32_t>(std::strtoul(fields[1].c_str(), nullptr, 10)) : 0;
    info.crc = fields.size() > 2 ? static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)) : 0;
    info.address = fields.size() > 3 ? TrimSpaces(fields[3]) : std::string();
    return info;
}

}  // namespace

std::string SecondWord(const std::string& commandLine);

// Returns false only when StartRun refuses. True means the run was made, not that it succeeded:
// the outcome is in m_returnCode, and every exception from ServerLoop ends here as a code.
bool CUpdaterEngine::RunBody() {
    try {
        if (!StartRun())
            return false;
        ServerLoop();
    } catch (UpdaterReturnCodes code) {
        // A failed request has already called this in ServerLoop, and Finish calls it once more,
        // so RestoreOffline has to stand repeated calls within one run.
        RestoreOffline();
        m_returnCode = code;
    } catch (...) {
        RestoreOffline();
        Log("Fatal error: unhalted exception during update. Exiting.");
        m_returnCode = UPDATER_UNEXPECTED;
    }
    return true;
}

// A run that StartRun refuses skips Finish, and with it the clean-up and the closing notification.
void CUpdaterEngine::Run() {
    if (RunBody())
        Finish();
}

// Tries the servers in order until one request succeeds; that server's answer settles the run,
// whatever comes of it. Command 4 sends no request but is dispatched from the same loop, so it too
// needs at least one "Server" value. With none, the loop does nothing and m_returnCode keeps its
// earlier value.
void CUpdaterEngine::ServerLoop() {
    std::vector<std::string> servers = m_tool.GetOptionValues("Server");
    for (size_t i = 0; i < servers.size(); ++i) {
        m_downloadedBytes = 0;
        BuildRequestUrl(static_cast<unsigned>(i));
        Log("Request url:");
        Log(m_requestUrl);
        const bool last = i + 1 == servers.size();
        if (m_command != 4) {
            DWORD tick = GetTickCount();
            try {
                if (!m_tool.SendRequest(m_requestUrl, last)) {
                    Log("Error: failed to open URL. See updater's error code for details.");
                    // Only the last server's failure is an error. The throw lands in the handler
                    // just below, which notifies, waits and rethrows; an earlier server's failure
                    // moves on at once, without WaitOut.
                    if (last)
                        throw UPDATER_NO_ANSWER;
                    continue;
                }
            } catch (UpdaterReturnCodes code) {
                RestoreOffline();
                // A stop that was asked for is not reported as a failed download.
                if (code != UPDATER_STOPPED && m_downloadNotifications)
                    m_downloadNotifications->OnFailed(code);
                WaitOut(tick);
                m_returnCode = code;
                throw;
            } catch (...) {
                // An exception of any other type is turned into a return code, so RunBody handles
                // it in its typed handler.
                WaitOut(tick);
                m_returnCode = UPDATER_UNEXPECTED;
                throw UPDATER_UNEXPECTED;
            }
            WaitOut(tick);
        }
        try {
            // Command 4 works from the command line and has no server answer to look at.
            if (m_command != 4) {
                std::string code = FirstField(m_tool, "ReturnCode");
                if (code.empty()) {
                    m_returnCode = UPDATER_NO_ANSWER;
                    Log("Fatal error: return code not found in response. Exiting.");
                    return;
                }
                // Codes above 1 end the run here with the server's number as its result. 0, 1 and
                // negative codes go on to Dispatch, where the check and update handlers read the
                // field again as text.
                m_returnCode = std::atoi(code.c_str());
                if (m_returnCode > 1)
                    return;
            }
            Dispatch();
        } catch (UpdaterReturnCodes code) {
            // Failure codes raised by a command stop here, so RunBody sees a normal return and
            // finds the code in m_returnCode. Exceptions of other types pass on to RunBody.
            RestoreOffline();
            if (code != UPDATER_STOPPED && m_downloadNotifications)
                m_downloadNotifications->OnFailed(code);
            m_returnCode = code;
        }
        // Reached after success and failure alike: once a server has answered, no other is asked.
        return;
    }
}

void CUpdaterEngine::Dispatch() {
    if (IsStopRequested())
        throw UPDATER_STOPPED;
    switch (m_command) {
        case 0:
            ProcessCheckResponse();
            break;
        case 1: {
            int32_t result = ProcessUpdateResponse();
            // 1 means that a download was refused after the answer's links had run out. The answer
            // is asked for again only once; a second 1 becomes an error, so links that keep
            // expiring can't make this loop.
            if (result == 1) {
                // The links expired: ask again, and files complete in the working folder are not fetched
                // twice.
                m_tool.SetOption("LookupDir", m_workingFolder, "");
                m_tool.SendRequest(m_requestUrl, true);
                result = ProcessUpdateResponse();
                if (result == 1)
                    throw UPDATER_CHECKSUM_FAILED;
            }
            // RunTwoPhase reads this and installs only when it is 0.
            m_lastResponseResult = result;
            break;
        }
        // These commands need nothing beyond the request itself; their result is the code
        // ServerLoop took from the answer.
        case 2:
        case 3:
            break;
        case 4:
            ExecuteScriptCommand();
            break;
        default:
            Log("ERROR: Invalid request type: " + std::to_string(m_command) + ".");
            throw UPDATER_BAD_COMMAND;
    }
}

// The second word of the command line, quoted or not; empty when it is an option or missing. The tool
// keeps only the verb of its positional words.
std::string SecondWord(const std::string& commandLine) {
    // Walks two words, with blanks as the only separator. For /run "my file.scr" -x the first pass
    // takes /run and the second takes my file.scr without its quotes. A quote that is never closed
    // runs to the end of the line.
    size_t at = 0;
    std::string word;
    for (int n = 0; n < 2; ++n) {
        at = commandLine.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return std::string();
        size_t end;
        if (commandLine[at] == '"') {
            end = commandLine.find('"', at + 1);
            word = commandLine.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            end = end == std::string::npos ? commandLine.size() : end + 1;
        } else {
            end = commandLine.find(' ', at);
            word = commandLine.substr(at, end == std::string::npos ? std::string::npos : end - at);
            end = end == std::string::npos ? commandLine.size() : end;
        }
        // Tested on the second word only, because the first may itself begin with a dash or a
        // slash. The quotes are already off, so a quoted option is refused too.
        if (n == 1 && (word.empty() || word[0] == '-' || word[0] == '/'))
            return std::string();
        at = end;
    }
    return word;
}

// Runs the script named on the command line. Its result goes into m_returnCode; nothing is thrown
// from here for a missing, refused or failing script.
void CUpdaterEngine::ExecuteScriptCommand() {
    std::string script = SecondWord(m_commandLine);
    if (script.empty()) {
        Log("Very strange situation: no script is given. Exiting.");
        m_returnCode = UPDATER_UNEXPECTED;
        return;
    }
    if (script.find(':') == std::string::npos)
        script = InFolder(m_workingFolder, script);
    // A script runs with the service's rights: only one the update key signed.
    std::string why;
    // Has to come before Load, with the same full path, so that the file that was checked is the
    // file that is loaded.
    if (!VerifySignedLocalFile(script, why)) {
        Log("Fatal error: the script " + script + " is refused: " + why + ".");
        m_returnCode = UPDATER_SCRIPT_FAILED;
        return;
    }
    if (!m_scriptEngine || !m_scriptEngine->Load(script, false)) {
        m_returnCode = UPDATER_SCRIPT_FAILED;
        return;
    }
    m_returnCode = UPDATER_INSTALLED;
    if (!m_scriptEngine->Run())
        m_returnCode = UPDATER_SCRIPT_FAILED;
}

// Turns the answer to a check into a result without downloading anything: "0" means a newer
// version, "1" means up to date. ServerLoop has already returned for codes above 1, so the last
// branch mostly carries negative ones, such as -6, over unchanged.
void CUpdaterEngine::ProcessCheckResponse() {
    std::string code = TrimSpaces(FirstField(m_tool, "ReturnCode"));
    if (code.empty()) {
        m_returnCode = UPDATER_NO_ANSWER;
    } else if (code == "0") {
        m_returnCode = UPDATER_NEWER_VERSION;
        if (m_downloadNotifications)
            m_downloadNotifications->OnVersion(FirstField(m_tool, "ProductVersion"));
    } else if (code == "1") {
        m_returnCode = UPDATER_UP_TO_DATE;
        if (m_downloadNotifications)
            m_downloadNotifications->OnUpToDate();
    } else {
        m_returnCode = std::atoi(code.c_str());
    }
}

// Returns 0 when the answer is dealt with, 1 when its links have expired and Dispatch should ask
// again, and -1 when the folder or a download failed. The value only steers the caller; the run's
// result is in m_returnCode.
int32_t CUpdaterEngine::ProcessUpdateResponse() {
    if (!PrepareWorkingFolder()) {
        Log("Fatal error: not enough disk space. Exiting.");
        m_returnCode = UPDATER_NO_DISK_SPACE;
        return -1;
    }
    std::string code = FirstField(m_tool, "ReturnCode");
    if (code.empty()) {
        m_returnCode = UPDATER_NO_ANSWER;
        return 0;
    }
    code = TrimSpaces(code);
    if (code == "1") {
        if (m_downloadNotifications)
            m_downloadNotifications->OnUpToDate();
        m_returnCode = UPDATER_UP_TO_DATE;
        return 0;
    }
    if (code != "0") {
        m_returnCode = std::atoi(code.c_str());
        return 0;
    }
    // Success is assumed from here on. DownloadEntry relies on it: a code still at
    // UPDATER_INSTALLED after a failed fetch tells it that no reason was recorded.
    m_returnCode = UPDATER_INSTALLED;
    // Cleared on each pass, so the second pass after expired links doesn't start with the mark of
    // the first.
    m_manifestLoaded = false;

    std::vector<InternalFileInfo> files;
    std::vector<InternalModuleInfo> modules;
    m_expectedBytes = 0;
    for (const auto& fields : m_tool.FindResponse("File")) {
        files.push_back(EntryFrom<InternalFileInfo>(fields));
        // A size above 2147483647 sits in the signed field as a negative number; the cast turns it
        // back, so 3000000000 is added and not subtracted.
        m_expectedBytes += static_cast<uint32_t>(files.back().size);
    }
    for (const auto& fields : m_tool.FindResponse("Module")) {
        modules.push_back(EntryFrom<InternalModuleInfo>(fields));
        modules.back().code = fields.size() > 4 ? TrimSpaces(fields[4]) : std::string();
        m_expectedBytes += static_cast<uint32_t>(modules.back().size);
    }
    auto expires = m_tool.FindResponse("Expire");
    DWORD deadline = 0;
    // Seconds become a tick count: "600" sets the deadline 600000 ms after this moment. Without an
    // Expire line the deadline stays 0, and a bad HTTP status below is then taken for an expired
    // link.
    if (!expires.empty() && !expires[0].empty())
        deadline = GetTickCount() + 1000u * static_cast<DWORD>(std::atoi(expires[0][0].c_str()));
    for (size_t i = 1; i < expires.size(); ++i)
        Log("Warning: more than one \"Expire\" keyword found in server's response. Line ingnored.");

    // Product values: the last line of each keyword; a value the answer lacks stays as it was.
    auto keep = [this](const char* keyword, std::string& into) {
        // The presence of the keyword decides, not its content: a keyword whose lines have no
        // field empties the member.
        if (!m_tool.FindResponse(keyword).empty())
            into = LastField(m_tool, keyword);
    };
    keep("ProductVersion", m_newVersion);
    keep("ProductName", m_answerProductName);
    keep("ProductCode", m_answerProductCode);
    keep("Abbr", m_answerAbbr);
    keep("OID", m_answerOid);
    keep("Suspicious", m_answerSuspicious);

    std::string version = TrimSpaces(m_newVersion);
    // Keeps the leading digits and dots: "7.0.1 beta" becomes "7.0.1", and "beta 7" becomes empty.
    // InstallDownloads makes the same cut before it stores the version.
    version = version.substr(0, version.find_first_not_of("0123456789."));
    if (!version.empty() && m_downloadNotifications) {
        m_downloadNotifications->OnVersion(version);
        // Sent before files are skipped or reused, so it is the size of all the answer lists, not
        // of what remains to be fetched.
        m_downloadNotifications->OnUpdateSize(static_cast<int32_t>(m_expectedBytes));
    }
    // Stops after the version and size were announced, and before the manifest, the downloads and
    // the install.
    if (m_tool.GetOption("CheckUpdatesOnly") == "1") {
        m_returnCode = UPDATER_NEWER_VERSION;
        return 0;
    }
    if (files.empty() && modules.empty()) {
        Log("Strange situation: nothing to download. Exiting.");
        return 0;
    }
    // A list of files needs a version; an answer with modules may do without, as each module
    // carries its own in its code.
    if (modules.empty() && version.empty()) {
        Log("Strange situation: version is empty. Exiting.");
        return 0;
    }
    // Nothing is fetched before the signed manifest vouches for the version and the list.
    LoadManifest(files, modules, version);
    SkipFilesInLookupDirs(files);

    std::string defaultScript = m_tool.GetOption("DefaultScript");
    m_fileBytes = 0;
    m_downloadedBytes = 0;
    // Files taken from an earlier run are checked like fresh ones before anything uses them.
    std::vector<InternalFileInfo> reusedFiles = files;
    ReuseDownloadedFiles(files);
    ReuseDownloadedFiles(modules);
    if (m_downloadNotifications)
        m_downloadNotifications->OnStartDownload();
    try {
        // A name still in files is left to DownloadEntry, which checks it after the fetch; the
        // others are checked here. With a, b and c listed and only b left, a and c are verified
        // now. The script path must be set here as well, because DownloadEntry never sees a reused
        // script.
        for (InternalFileInfo& file : reusedFiles) {
            bool pending = false;
            for (const InternalFileInfo& left : files)
                pending = pending || left.name == file.name;
            if (pending)
                continue;
            std::string local = InFolder(m_workingFolder, file.name);
            if (NoCaseEquals(file.name, defaultScript))
                m_scriptPath = local;
            VerifySignature(local, file);
        }
        // On false the reason is already in m_returnCode, so -1 is enough to end the pass.
        for (InternalFileInfo& file : files)
            if (!DownloadEntry(file, defaultScript))
                return -1;
        if (!DownloadModules(modules, defaultScript))
            return -1;
        if (m_downloadNotifications)
            m_downloadNotifications->OnFinishDownload();
    } catch (UpdaterReturnCodes raised) {
        // A bad status after the deadline is put down to expired links and leads to one new
        // request. Before the deadline it is a real failure and goes up to ServerLoop.
        if (raised == UPDATER_BAD_HTTP_STATUS && GetTickCount() > deadline)
            return 1;
        throw;
    } catch (...) {
        // ServerLoop's handler around Dispatch catches only return codes, so anything else is
        // converted first.
        throw UPDATER_UNEXPECTED;
    }
    // Reached only when every download succeeded. With the flag off, the files stay in the working
    // folder for a later install step.
    if (m_installInline)
        InstallDownloads();
    return 0;
}

// Fetches one entry until its CRC matches or the retries run out. On false, m_returnCode holds the
// reason. A file that arrived whole still has to pass VerifySignature before the caller gets true.
bool CUpdaterEngine::DownloadEntry(InternalFileInfo& file, const std::string& defaultScript) {
    std::string local = InFolder(m_workingFolder, file.name);
    if (NoCaseEquals(file.name, defaultScript))
        m_scriptPath = local;
    // Saved before the transfer starts, so the record exists even if the transfer breaks off.
    SaveResumeRecord(file.name, local, file.crc);
    int tries = kDownloadTries;
    for (;;) {
        bool fetched = DownloadFile(local, file);
        if (fetched && !IsStopRequested() && CheckFileCrc(local, file.name, file.crc)) {
            // A try that succeeds after a failed one leaves no failure behind.
            m_returnCode = UPDATER_INSTALLED;
            break;
        }
        if (IsStopRequested()) {
            m_returnCode = UPDATER_STOPPED;
        } else if (file.resumeOffset != 0) {
            // A failed resume starts over from byte 0 without using up a retry. The code goes back
            // to success so that the next failure is judged on its own. As the offset is now 0,
            // this branch isn't taken again unless a new offset is set.
            m_returnCode = UPDATER_INSTALLED;
            file.resumeOffset = 0;
            Log("Warning: partial download failed - retrying full download");
            continue;
        } else if (m_returnCode == UPDATER_INSTALLED) {
            // The fetch failed without leaving a code, for example through a CRC mismatch, and
            // must not end as a success.
            m_returnCode = UPDATER_UNEXPECTED;
        }
        if (tries == 0 || m_returnCode == UPDATER_STOPPED)
            return false;
        --tries;
        char line[96];
        std::snprintf(line, sizeof(line), "Warning: download file error - retrying full download. Try=%d",
                      tries);
        Log(line);
    }
    // The CRC comes from the server's answer and shows only that the transfer is whole. The
    // signature is checked once, after the loop, and its failure is not retried.
    VerifySignature(local, file);
    return true;
}

// The installed list is a run of four-character codes, two for the id and two for the version.
// With "AB03CD12" stored, module "AB05" is fetched and the list becomes "AB05CD12"; "EF01" is new
// and is appended.
bool CUpdaterEngine::DownloadModules(std::vector<InternalModuleInfo>& modules,
                                     const std::string& defaultScript) {
    std::string installed = ReadToolsVersion();
    bool any = false;
    for (InternalModuleInfo& module : modules) {
        if (module.code.size() != 4) {
            Log("Incorrect tool version: " + module.code);
            // Skipped modules count as downloaded, because their sizes are part of
            // m_expectedBytes.
            m_downloadedBytes += static_cast<uint32_t>(module.size);
            continue;
        }
        std::string id = module.code.substr(0, 2);
        size_t at = installed.find(id);
        // An id that is not in the list counts as version 0.
        int have = at == std::string::npos ? 0 : std::atoi(installed.substr(at + 2, 2).c_str());
        // An equal version is skipped as well, not just an older one.
        if (have >= std::atoi(module.code.substr(2).c_str())) {
            Log("Warning. Server send older tools than exists now");
            m_downloadedBytes += static_cast<uint32_t>(module.size);
            continue;
        }
        if (!DownloadEntry(module, defaultScript))
            return false;
        std::string downloaded = InFolder(m_workingFolder, module.name);
        // DownloadEntry has verified the file by now. What gets started is a copy with the prefix
        // "upd_", not the download itself.
        std::string started = InFolder(m_workingFolder, "upd_" + module.name);
        CUETool::CopyFileUnblocked(downloaded, started, true);
        CUETool::ShellOpen(started, "", true);
        if (at == std::string::npos)
            installed += module.code;
        else
            installed.replace(at, 4, module.code);
        any = true;
    }
    // Written once after the loop, and only if a module was started; an unchanged list is not
    // rewritten.
    if (any)
        WriteToolsVersion(installed);
    return true;
}

// Runs the downloaded script, then records the new version and product values. An update without a
// script skips the first half and still records its values.
void CUpdaterEngine::InstallDownloads() {
    if (m_returnCode == UPDATER_INSTALLED && !m_scriptPath.empty()) {
        if (m_scriptNotifications)
            m_scriptNotifications->OnStartScript();
        // The order matters: no Run without a successful Load, and a missing script engine counts
        // as a failed script.
        bool ran = m_scriptEngine && m_scriptEngine->Load(m_scriptPath, true) && m_scriptEngine->Run();
        if (!ran)
            m_returnCode = UPDATER_SCRIPT_FAILED;
        // Only a script that succeeded staged a complete set worth switching to.
        if (ran && NoCaseEquals(m_tool.GetOption("ProductAbbreviation"), "RIVAZ")) {
            try {
                std::string version = FirstField(m_tool, "ProductVersion");
                std::wstring folder = CommitEngineUpdate(m_tool.GetOption("ProductVersion"), version);
                Log("The new bases folder " + QCL::ToNarrow(folder) + " of version " + version +
                    " is committed: avbd.cur names it.");
            } catch (const std::exception& e) {
                // A failed commit changes the result to a script failure, which also keeps the
                // restart code and the storing of the new version below from happening.
                Log(std::string("ERROR: the new bases could not be installed: ") + e.what());
                m_returnCode = UPDATER_SCRIPT_FAILED;
            }
        }
        if (m_scriptNotifications)
            m_scriptNotifications->OnFinishScript();
        if (m_restartRequired && m_returnCode == UPDATER_INSTALLED)
            m_returnCode = UPDATER_INSTALLED_RESTART;
    }
    // Values are recorded only after success, so a failed run leaves the stored version as it was.
    // A set "GetLanguage" option skips the recording as well.
    if (m_tool.GetOption("GetLanguage").empty() &&
        (m_returnCode == UPDATER_INSTALLED || m_returnCode == UPDATER_INSTALLED_RESTART)) {
        std::string version = TrimSpaces(m_newVersion);
        version = version.substr(0, version.find_first_not_of("0123456789."));
        if (!version.empty() && m_tool.GetOption("WriteVersion") == "1" && m_scriptEngine)
            m_scriptEngine->WriteVersion(version);
        // Here and below, an empty value is not stored, so it can't blank out what an earlier run
        // recorded.
        if (!m_answerProductName.empty())
            StoreProductName(m_answerProductName);
        if (!m_answerProductCode.empty())
            StoreProductCode(m_answerProductCode);
        if (!m_answerAbbr.empty())
            StoreProductAbbreviation(m_answerAbbr);
        if (!m_answerOid.empty())
            StoreOid(m_answerOid);
        if (!m_answerSuspicious.empty())
            StoreSuspicious(m_answerSuspicious);
    }
}

namespace {

// Finish asks this only for negative codes its own switch doesn't name. A code added here has no
// effect if that switch already lists it.
bool IsResumableFailure(int32_t code) {
    switch (code) {
        case UPDATER_NO_ANSWER:
        case UPDATER_NO_DISK_SPACE:
        case UPDATER_OPEN_URL_FAILED:
        case UPDATER_BAD_HTTP_STATUS:
        case UPDATER_UNEXPECTED:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Decides whether the downloads stay, then logs, restores the offline state and notifies, in that
// order, so listeners hear of the end after the clean-up is done. A requested stop always cleans
// up.
void CUpdaterEngine::Finish() {
    if (IsStopRequested()) {
        CleanUp();
    } else {
        int32_t code = m_returnCode;
        bool discard = false;
        switch (code) {
            case -17:
            case -14:
            case -7:
            case -6:
            case -4:
            case 22:
                discard = true;
                break;
            case 23:
                if (m_restartRequired)
                    m_returnCode = UPDATER_INSTALLED_RESTART;
                discard = true;
                break;
            default:
                if (code >= 0)
                    discard = (code >= 21 && code <= 29) || ResultHasFlag(400) || ResultHasFlag(3000) ||
                              ResultHasFlag(300) || ResultHasFlag(2000) || ResultHasFlag(200) ||
                              ResultHasFlag(10);
                else
                    // Only a transfer that broke off leaves files a later run resumes; any other failed
                    // run's downloads are worthless and would pile up.
                    discard = !IsResumableFailure(code);
                break;
        }
        if (discard) {
            if (code < 0)
                Log("The downloads of the failed run are removed.");
            CleanUp();
        }
    }
    Log("Engine is exiting with return code of " + std::to_string(m_returnCode) + ".");
    RestoreOffline();
    if (!m_downloadNotifications)
        return;
    // Read again, because the case for 23 may have replaced m_returnCode since the first reading.
    int32_t code = m_returnCode;
    if (code == 0 || code == 1 || (code >= 21 && code <= 29)) {
        if (code != UPDATER_STOPPED)
            m_downloadNotifications->OnFinishUpdate(code);
    } else {
        m_downloadNotifications->OnFailed(code);
    }
}

// Adds up the second field of each answer line with at least four fields, whatever its keyword,
// which fits the name, size, CRC, address order of EntryFrom. A line such as "0" alone is passed
// over.
int32_t CUpdaterEngineV2::ComputeUpdateSize() {
    int32_t size = 0;
    for (const auto& fields : Tool().AllResponseFields()) {
        if (fields.size() <= 3)
            continue;
        size_t used = 0;
        int value = std::stoi(fields[1], &used, 10);
        // stoi stops at the first character that is no digit: for "12k" it returns 12 with used at
        // 2, while the field has 3 characters, so the field is refused instead of counted in part.
        if (used != fields[1].size())
            throw std::invalid_argument("update size is no number: " + fields[1]);
        size += value;
    }
    return size;
}

// Phase one downloads and publishes the size; phase two installs, at once or when the continue
// event is set. Unlike Run, this calls Finish even when StartRun refused.
void CUpdaterEngineV2::RunTwoPhase() {
    if (RunBody()) {
        int32_t size = ComputeUpdateSize();
        if (m_sizeSink)
            m_sizeSink->SetLastUpdateSize(size);
        // All three must hold: the answer was handled without failure, it listed something with a
        // size, and the command was an update.
        if (m_lastResponseResult == 0 && size != 0 && GetCommand() == 1) {
            if (!m_continueEvent) {
                Install();
            } else {
                HANDLE events[2] = {m_continueEvent, StopEvent()};
                // Waits without a time limit. If both events are set, the lower index is reported
                // and the install goes ahead; any other result, a failed wait included, counts as
                // a stop.
                DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (waited == WAIT_OBJECT_0)
                    Install();
                else
                    SetResult(UPDATER_STOPPED);
            }
        }
    }
    Finish();
}

}  // namespace UpdateEngine
