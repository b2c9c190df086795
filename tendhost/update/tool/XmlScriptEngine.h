// UpdateEngine::XmlScriptEngine applies "update.xml" scripts of full product updates: files replaced or
// deleted from the update archive (those in place at the next reboot), programs started and processes
// restarted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateEngine {

class XmlScriptEngine : public IScriptEngine {
public:
    XmlScriptEngine();
    // Deletes the archive and the script from the script folder.
    ~XmlScriptEngine() override;

    std::string ScriptFileName() const override { return "update.xml"; }
    bool Load(const std::string& path, bool withVariables) override;
    bool Run() override;
    // With a reboot pending the version file gets its new content at that reboot.
    void WriteVersion(const std::string& version) override;
    void SetEngine(CUpdaterEngine* engine) override { m_engine = engine; }

    bool NeedReboot() const { return m_needReboot; }
    bool Finished() const { return m_finished; }
    const std::string& ScriptFolder() const { return m_scriptFolder; }

    // The parsed script.
    class XmlReader;

private:
    struct FileEntry {
        std::string source;     // name inside the archive
        std::string extracted;  // script folder + source
        std::string destination;
        std::wstring fullDestination;  // inside the product's folders
        bool remove = false;
    };
    struct RunEntry {
        std::string path, parameters;
        bool asUser = false;
    };
    struct RestartEntry {
        std::string path, unloadParameters, loadParameters;
    };

    void CleanPrevious();
    bool ApplyFiles();
    bool UpdateFile(const FileEntry& file);
    // Moves an extracted file to a full path, no folder or file on the way reached through a link; a
    // copy where the two are on different devices. False with the last error set.
    static bool PlaceNoFollow(const std::string& extracted, const std::wstring& target);
    bool ScheduleAtReboot(const std::string& from, const std::string& to);
    bool StartRuns();
    bool DoRestarts();
    // Expands the engine's variables; false for a result that is not a full path.
    bool ExpandPath(std::string& path);
    void Log(const std::string& text);

    CUpdaterEngine* m_engine = nullptr;  // the owner
    std::unique_ptr<XmlReader> m_reader;
    std::string m_archiveName;
    std::string m_scriptFolder;
    bool m_needReboot = false;
    bool m_finished = false;
};

// Type 2 gives the XML engine, any other type the text engine.
std::unique_ptr<IScriptEngine> CreateScriptEngine(int type);

}  // namespace UpdateEngine
