/*
 * Carries out an update described by an XML script: it places or deletes files, starts programs
 * and restarts others. Load parses the script and keeps the reader; Run then takes the files, runs
 * and restarts sections in that order and stops at the first failure. Each of these steps first
 * reads its section into a queue and acts only when all entries are accepted. Replacing a file
 * that exists sets m_needReboot, which makes Run ask for a reboot and WriteVersion put the new
 * version off until then, so WriteVersion belongs after Run. The engine must be set before Load.
 */
#include "tendhost/update/tool/XmlScriptEngine.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <stdexcept>

#include "qcl/StringConv.h"
#include "telvar/NoFollow.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/UserSession.h"
#include "tendhost/update/tool/ScriptEngine.h"
#include "tendhost/update/SystemVariables.h"
#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/zip/Zipper.h"

namespace UpdateEngine {

namespace {

using Node = rapidxml::xml_node<char>;

constexpr const char* kParseLocation = "UpdateEngine::XmlScriptEngine::XmlReader::Parse";

// A missing attribute and an empty one both give an empty string; only the present flag tells them
// apart. Flags such as remove and run_as_user go by presence alone, so remove="false" still
// removes.
std::string Attribute(const Node* element, const char* name, bool* present = nullptr) {
    const rapidxml::xml_attribute<char>* attribute = element->first_attribute(name);
    if (present)
        *present = attribute != nullptr;
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

bool Exists(const std::string& path) {
    return PathFileExistsA(path.c_str()) != FALSE;
}

// A caller that passes process receives the handle and has to close it; otherwise it is closed
// here.
bool StartProcess(const std::string& commandLine, bool show, HANDLE* process) {
    std::wstring wide = AnsiToWide(commandLine);
    // CreateProcessW may write to its command line, so it gets a writable copy with its own
    // closing zero.
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (show) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOW;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    CloseHandle(info.hThread);
    if (process)
        *process = info.hProcess;
    else
        CloseHandle(info.hProcess);
    return true;
}

}  // namespace

// Owns the script's text together with the nodes that point into it, so the nodes are valid only
// as long as the reader lives. Its failures are raised as parse_error and end in one place, where
// the reason is logged.
class XmlScriptEngine::XmlReader {
public:
    // Logs "Update failed! " and the error, and answers false, when the script cannot be used.
    bool Parse(const std::string& path) {
        try {
            HANDLE file =
                CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                throw rapidxml::parse_error("Unable to load XML-script file!", nullptr);
            DWORD size = GetFileSize(file, nullptr);
            bool read = false;
            // An empty file is refused like an unreadable one.
            if (size != INVALID_FILE_SIZE && size > 0) {
                // The parser needs text that ends in a zero. The buffer is twice the file's size,
                // so a script of 100 bytes is followed by 100 zero bytes.
                text.assign(static_cast<size_t>(size) * 2, '\0');
                DWORD got = 0;
                read = ReadFile(file, text.data(), size, &got, nullptr) && got == size;
            }
            // Closed before the result is checked, so the throw below does not leave the handle
            // open.
            CloseHandle(file);
            if (!read)
                throw rapidxml::parse_error("Unable to load XML-script file!", nullptr);
            document.parse<0>(text.data());
            update = document.first_node("update");
            if (!update)
                throw rapidxml::parse_error("No 'update' section in XML-script!", nullptr);
            // All five sections must be present, even if they are empty: a script that restarts
            // nothing still needs its restarts element. The first one missing ends the parse with
            // its own message.
            struct Section {
                const char* name;
                const char* missing;
                Node** node;
            } sections[] = {
                {"general", "No 'general' section in XML-script!", &general},
                {"files", "No 'files' section in XML-script!", &files},
                {"registry", "No 'registry' section in XML-script!", &registry},
                {"runs", "No 'run' section in XML-script!", &runs},
                {"restarts", "No 'restart' section in XML-script!", &restarts},
            };
            for (Section& section : sections) {
                *section.node = update->first_node(section.name);
                if (!*section.node)
                    throw rapidxml::parse_error(section.missing, nullptr);
            }
            return true;
        } catch (const rapidxml::parse_error& error) {
            GetUpdateLog().Write(std::string("Update failed! ") + error.what());
            return false;
        }
    }

    std::vector<char> text;  // parsed in place; the nodes point into it
    rapidxml::xml_document<char> document;
    Node* update = nullptr;
    Node* general = nullptr;
    Node* files = nullptr;
    Node* registry = nullptr;
    Node* runs = nullptr;
    Node* restarts = nullptr;
};

// Type 2 selects the XML engine and any other number the text script engine.
std::unique_ptr<IScriptEngine> CreateScriptEngine(int type) {
    if (type == 2)
        return std::make_unique<XmlScriptEngine>();
    return std::make_unique<ScriptEngine>();
}

XmlScriptEngine::XmlScriptEngine() = default;

XmlScriptEngine::~XmlScriptEngine() {
    CleanPrevious();
}

void XmlScriptEngine::Log(const std::string& text) {
    GetUpdateLog().Write(text);
}

// Deletes the archive and the script of the last Run. Both names are needed: without the folder
// the path would be relative to the current directory, and without the archive name it would be
// the folder itself. Clearing them makes another call do nothing.
void XmlScriptEngine::CleanPrevious() {
    if (m_scriptFolder.empty() || m_archiveName.empty())
        return;
    DeleteFileA((m_scriptFolder + m_archiveName).c_str());
    DeleteFileA((m_scriptFolder + "update.xml").c_str());
    m_scriptFolder.clear();
    m_archiveName.clear();
}

// Accepts only a path that contains "update.xml". The second argument is not used.
bool XmlScriptEngine::Load(const std::string& path, bool) {
    if (path.find("update.xml") == std::string::npos || !m_engine)
        return false;
    auto reader = std::make_unique<XmlReader>();
    if (!reader->Parse(path))
        return false;
    // The new reader replaces the old one only after it has parsed, so a failed Load leaves the
    // earlier script in place.
    m_reader = std::move(reader);
    // The variables go into the tool here because ExpandPath looks them up there during Run.
    if (m_engine->SystemVariables())
        m_engine->SystemVariables()->FillVariables(m_engine->Tool());
    return true;
}

// The result of ExpandVariables is not needed: when it gives up on a %name% path, it restores the
// text and the percent sign is found below. An empty variable in front is caught too, since
// "%dir%\a.dll" then becomes "\a.dll" and starts with a backslash.
bool XmlScriptEngine::ExpandPath(std::string& path) {
    m_engine->Tool().ExpandVariables(path);
    return !path.empty() && path[0] != '\\' && path.find('%') == std::string::npos;
}

// Windows carries out the move at the next boot, so the source file has to stay where it is until
// then. Setting m_needReboot is what makes Run ask for that boot.
bool XmlScriptEngine::ScheduleAtReboot(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
        Log("Unable to schedule on-reboot file '" + to + "' update!!!");
        return false;
    }
    m_needReboot = true;
    return true;
}

// UpdateFile reads GetLastError after a failure to tell a link from other causes, so calls that
// could change it must not be added before the returns.
bool XmlScriptEngine::PlaceNoFollow(const std::string& extracted, const std::wstring& target) {
    std::wstring source = AnsiToWide(extracted);
    // Every folder on the way is made or walked without following a link.
    if (!Platform::PrepareFolderNoFollowW(target.c_str()))
        return false;
    if (Platform::MoveFileNoFollowW(source.c_str(), target.c_str(), FALSE))
        return true;
    // A move cannot cross volumes, so in that case alone the file is copied and the extracted one
    // deleted afterwards.
    if (GetLastError() != ERROR_NOT_SAME_DEVICE)
        return false;
    if (!CopyFileNoFollow(source, target, false))
        return false;
    DeleteFileW(source.c_str());
    return true;
}

// Any destination that exists is replaced through a delayed move, whether it is in use or not, so
// updating an existing file always leads to a reboot. A new file is put in place at once.
bool XmlScriptEngine::UpdateFile(const FileEntry& file) {
    Log("Updating file '" + file.destination + "'...");
    if (Exists(file.destination)) {
        // The file in use is replaced at the next boot: the new one waits beside it.
        std::wstring staged = file.fullDestination + L".qaf";
        DeleteFileNoFollow(staged);
        if (!PlaceNoFollow(file.extracted, staged)) {
            Log("Unable to update file '" + file.destination +
                "'. Trying to schedule on-reboot file update...");
            return false;
        }
        if (!ScheduleAtReboot(WideToAnsi(staged), file.destination))
            return false;
    } else if (!PlaceNoFollow(file.extracted, file.fullDestination)) {
        // A link on the way is a final failure: it must not fall through to the delayed move
        // below, which does not go through PlaceNoFollow.
        if (GetLastError() == ERROR_CANT_ACCESS_FILE) {
            Log("Script error: a link on the way to '" + file.destination + "'");
            return false;
        }
        Log("Unable to update file '" + file.destination + "'. Trying to schedule on-reboot file update...");
        // Here the extracted file itself waits for the boot in the script folder. CleanPrevious
        // leaves it alone, as it deletes only the archive and update.xml.
        if (!ScheduleAtReboot(file.extracted, file.destination))
            return false;
    }
    Log("File '" + file.source + "' updated successfully..");
    return true;
}

// Works in two passes. The first checks every entry and looks it up in the archive, so a bad entry
// stops the update before any file is changed. The second extracts and places the files one by
// one; if it fails, files already handled stay as they are.
bool XmlScriptEngine::ApplyFiles() {
    CUnzipper archive;
    std::string archivePath = m_scriptFolder + m_archiveName;
    if (!m_archiveName.empty() && !archive.Open(archivePath)) {
        Log("ERROR opening update archive! '" + archivePath + "'");
        return false;
    }
    std::vector<FileEntry> queue;
    bool stopped = false;
    for (Node* element = m_reader->files->first_node("file"); element && !stopped;
         element = element->next_sibling("file")) {
        FileEntry entry;
        entry.source = Attribute(element, "source");
        entry.destination = Attribute(element, "destination");
        // Only the presence flag is of use here, so the returned text is dropped.
        Attribute(element, "remove", &entry.remove);
        Log("Expanding system variable in path: '" + entry.destination + "'");
        // On a system without x64 folders these entries are skipped and are no error. The test has
        // to come before ExpandPath, which replaces the names it looks for.
        if (!IsWow64() && (entry.destination.find("CSIDL_PROGRAM_FILES_X64") != std::string::npos ||
                           entry.destination.find("CSIDL_PROGRAM_FILES_COMMON_X64") != std::string::npos ||
                           entry.destination.find("CSIDL_SYSTEM_X64") != std::string::npos)) {
            Log("File is targeted for x64-bit IS: '" + entry.destination + "', skipping...");
            continue;
        }
        if (!ExpandPath(entry.destination)) {
            Log("Bad system variable in path! '" + entry.destination + "'");
            stopped = true;
            break;
        }
        // Like a text script, an XML one places and deletes files in the product's folders only.
        if (!IsInsideProductFolders(entry.destination, m_engine->GetWorkingFolder(), entry.fullDestination)) {
            Log("Script error: " + entry.destination + " is outside the product's folders");
            stopped = true;
            break;
        }
        // The archive's names are extracted under the script folder and nowhere else.
        if (!entry.remove && !IsSafeRelativePath(entry.source)) {
            Log("Bad file name in XML-script! '" + entry.source + "'");
            stopped = true;
            break;
        }
        if (!entry.remove && !archive.GotoFile(entry.source, true)) {
            Log("File '" + entry.source + "' is missing in update archive!");
            stopped = true;
            break;
        }
        entry.extracted = m_scriptFolder + entry.source;
        Log("File '" + entry.source + "' added to update queue...");
        queue.push_back(entry);
    }
    if (stopped || m_archiveName.empty()) {
        Log(stopped ? "No files to update!.." : "Update archive specified but no files listed for update!..");
        Log("ERROR obtaining update file list!");
        return false;
    }
    Wow64RedirectionGuard redirection;
    for (const FileEntry& entry : queue) {
        if (entry.remove) {
            Log("File '" + entry.source + "' scheduled for deletion...");
            // A file that cannot be deleted is only logged, and the update goes on.
            if (!DeleteFileNoFollow(entry.fullDestination))
                Log("File '" + entry.destination + "' not deleted, error: " + std::to_string(GetLastError()));
            continue;
        }
        // The first pass left the archive at its last entry, so each file has to be found again.
        bool extracted = archive.GotoFile(entry.source, true);
        // The file lands at the queue's path, script folder + source, also when the entry was found by its
        // bare name under another folder of the archive.
        CUnzipper::FileInfo info;
        if (extracted && archive.GetFileInfo(info)) {
            std::string wanted = entry.source;
            for (char& ch : wanted)
                if (ch == '/')
                    ch = '\\';
            // With the source "bin/a.dll" and the archive's entry "x\a.dll" the names differ, so
            // the file is extracted to the script folder's "bin/". A source without a slash gives
            // an empty folder part, as npos + 1 is 0, and lands in the script folder itself.
            if (info.name != wanted)
                extracted = archive.ExtractCurrentFile(
                    m_scriptFolder + entry.source.substr(0, entry.source.find_last_of("\\/") + 1), true);
            else
                extracted = archive.ExtractCurrentFile(m_scriptFolder, false);
        } else {
            extracted = false;
        }
        if (!extracted) {
            Log("Unable to extract file from archive '" + entry.source + "'!");
            Log("ERROR performing file update operation!");
            return false;
        }
        if (!UpdateFile(entry)) {
            Log("Unable to update file '" + entry.source + "'!!!");
            Log("ERROR performing file update operation!");
            return false;
        }
    }
    return true;
}

// Paths are all expanded before the first program starts, so a bad one means that none is started.
bool XmlScriptEngine::StartRuns() {
    std::vector<RunEntry> queue;
    for (Node* element = m_reader->runs->first_node("run"); element; element = element->next_sibling("run")) {
        RunEntry entry;
        entry.path = Attribute(element, "path");
        entry.parameters = Attribute(element, "params");
        Attribute(element, "run_as_user", &entry.asUser);
        if (entry.path.empty() || !ExpandPath(entry.path))
            return false;
        queue.push_back(entry);
    }
    for (const RunEntry& entry : queue) {
        // ShellExecuteA does not wait for the program to end, so one started here may still be
        // running when DoRestarts begins.
        bool started =
            entry.asUser
                ? RunInUserSession(entry.path)
                : reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", entry.path.c_str(),
                                                          entry.parameters.c_str(), nullptr, SW_HIDE)) > 32;
        if (!started) {
            Log("Unable to run '" + entry.path + "' with params '" + entry.parameters + "'!");
            return false;
        }
    }
    return true;
}

// For each entry, runs the program with its unload parameters, waits until that process has ended,
// and starts it again with its load parameters. Without unload parameters the first part is left
// out and the program is just started.
bool XmlScriptEngine::DoRestarts() {
    std::vector<RestartEntry> queue;
    for (Node* element = m_reader->restarts->first_node("restart"); element;
         element = element->next_sibling("restart")) {
        RestartEntry entry;
        entry.path = Attribute(element, "path");
        entry.unloadParameters = Attribute(element, "unload_params");
        entry.loadParameters = Attribute(element, "load_params");
        if (entry.path.empty() || !ExpandPath(entry.path)) {
            Log("ERROR reading 'restarts' section of XML-script!");
            return false;
        }
        queue.push_back(entry);
    }
    for (const RestartEntry& entry : queue) {
        if (!entry.unloadParameters.empty()) {
            HANDLE process = nullptr;
            if (!StartProcess(entry.path + " " + entry.unloadParameters, false, &process)) {
                Log("Unable to restart process '" + entry.path + "' with params '" + entry.unloadParameters +
                    "'");
                return false;
            }
            // The wait has no time limit: a program that does not return from its unload call
            // holds up the whole update. Without the wait, the new instance could start while the
            // old one is still being unloaded.
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
        std::string command = entry.path + (entry.loadParameters.empty() ? "" : " " + entry.loadParameters);
        if (!StartProcess(command, true, nullptr)) {
            Log("Unable to start process '" + entry.path + "' with params '" + entry.loadParameters + "'");
            return false;
        }
    }
    return true;
}

// Needs a successful Load. The version attribute only has to be present; its value is not used
// here.
bool XmlScriptEngine::Run() {
    if (!m_engine || !m_reader)
        return false;
    bool hasVersion = false;
    Attribute(m_reader->general, "version", &hasVersion);
    if (!hasVersion) {
        Log("ERROR obtaining update version!");
        return false;
    }
    // Has to run before the names below are set, or it would delete the archive that this run is
    // about to open.
    CleanPrevious();
    m_archiveName = Attribute(m_reader->general, "archive");
    std::string reboot = Attribute(m_reader->general, "need_reboot");
    // Only "true" in small letters and "1" count. The flag starts afresh for each run, and
    // ScheduleAtReboot may still raise it.
    m_needReboot = reboot == "true" || reboot == "1";
    // The folder the archive was downloaded to.
    m_scriptFolder = m_engine->GetWorkingFolder();
    // Paths are built by plain joining, so the folder must end in a backslash.
    if (m_scriptFolder.empty() || m_scriptFolder.back() != '\\')
        m_scriptFolder += '\\';
    Wow64RedirectionGuard redirection;
    // The order matters: programs are started and restarted only after the files have been placed
    // or scheduled. A failed step returns before the reboot request, and m_finished is not set.
    if (!ApplyFiles() || !StartRuns() || !DoRestarts())
        return false;
    if (m_needReboot) {
        m_engine->RequestReboot();
        m_engine->SetRestartRequired();
    }
    m_finished = true;
    return true;
}

// When files wait for the reboot, the version does too: it is written to a file beside the real
// one and moved over it at boot. Stored at once, it would name a version whose files are not yet
// in place.
void XmlScriptEngine::WriteVersion(const std::string& version) {
    if (!m_engine)
        return;
    if (!m_needReboot) {
        m_engine->StoreProductVersion(version);
        return;
    }
    std::string storage = m_engine->Tool().GetOptionStorage("ProductVersion");
    if (storage.empty())
        return;
    // The first character is a mark and not part of the path, like the '@' that ReadFileReference
    // puts before its source: "@C:\App\v.txt" gives "C:\App\v.txt", staged as "C:\App\v.txt.qaf".
    std::string path = storage.substr(1);
    std::string staged = path + ".qaf";
    HANDLE file =
        CreateFileA(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        DWORD written = 0;
        // A short write counts as a failure, so a cut version text is not scheduled.
        ok = WriteFile(file, version.data(), static_cast<DWORD>(version.size()), &written, nullptr) &&
             written == version.size();
        CloseHandle(file);
    }
    if (!ok ||
        !MoveFileExA(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT))
        Log("Unable to write new app version '" + version + "' on system-reboot-request!!!");
}

}  // namespace UpdateEngine
