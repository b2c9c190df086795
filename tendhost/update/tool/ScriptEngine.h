// UpdateEngine::ScriptEngine runs text update scripts ("update.script"): one command a line, of the verbs
// copy, exec, delete, setevent and waitforevent.
#pragma once

#include <string>
#include <vector>

#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateEngine {

// Where an update script may act: the product's program folders and the run's working folder. `full` gets
// the path made full (".." and "." taken as Windows takes them); false for a path anywhere else. Links are
// not looked at here: the script's file operations walk their paths without following any.
bool IsInsideProductFolders(const std::string& path, const std::string& workingFolder, std::wstring& full);
// Copies a regular file to a new file, neither reached through a link; the new file is written beside the
// target and renamed over it. False with the last error set.
bool CopyFileNoFollow(const std::wstring& source, const std::wstring& target, bool replace);
// Deletes the regular file at a full path reached without links, and only while it is still that file.
// False with the last error set.
bool DeleteFileNoFollow(const std::wstring& full);

class ScriptEngine : public IScriptEngine {
public:
    static constexpr const char* kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

    std::string ScriptFileName() const override { return "update.script"; }
    bool Load(const std::string& path, bool withVariables) override;
    // Raises 26 when a stop is requested; any other failure than a return code becomes -18.
    bool Run() override;
    void WriteVersion(const std::string& version) override;
    void SetEngine(CUpdaterEngine* engine) override { m_engine = engine; }

private:
    using Line = std::vector<std::string>;
    bool CopyVerb(const Line& line);
    bool ExecVerb(const Line& line);
    bool DeleteVerb(const Line& line);
    bool SetEventVerb(const Line& line);
    bool WaitForEventVerb(const Line& line);
    bool RunLine(const Line& line);
    void Log(const std::string& text);
    // Raises 26 when the engine's stop event is set.
    void StopTest();
    bool StopRequested();
    // A path of the script: relative ones are taken in the engine's working folder.
    std::string InWorkingFolder(const std::string& path) const;
    // The full path of a script's path inside the product's folders; false (logged, and the whole script
    // fails) for one outside.
    bool Confine(const std::string& path, const Line& line, std::wstring& full);

    CUpdaterEngine* m_engine = nullptr;  // the owner
    bool m_refused = false;              // a line reached outside the product's folders
};

}  // namespace UpdateEngine
