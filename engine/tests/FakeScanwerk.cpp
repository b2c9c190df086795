// Fake engines for the binding's tests, one build per set of switches:
//   FAKE_NO_OPTIONS, FAKE_NO_RSCAN, FAKE_NO_MERGE  leave that export out;
//   FAKE_INIT_HANDLE=n                              the engine-wide CoreInit answers n;
//   FAKE_SCANNER_HANDLE=n                           every per-scanner CoreInit answers n.
// The engine-wide CoreInit waits while a file "hold" lies in the engine folder (at most 15 s, so that a
// test that never removes it fails instead of hanging).
// A scanned object (file or buffer) scripts the answer, one "key=value" per line:
//   code=n  name=text  candisinfect=1  performed=n  delete=1  member=name:code:threat (repeatable)
// Every call is appended to "calls.log" in the engine folder.
#include "engine/include/ScanwerkApi.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "telvar/PathMap.h"

// Stands in for the scanning engine by playing back answers written in the scanned object itself.
// An engine-wide CoreInit sets the log path, and per-scanner calls register a callback under a
// handle. A scan reads the object's text, parses it into a script and hands that to a shared
// routine, which raises the member events and fills the caller's blocks. Handles, callbacks, stop
// flags and the log are shared between calls under one mutex.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace Scanwerk;

// Guards the log path and its appends, the handle counter and both per-handle arrays. It is not
// recursive, so code holding it must not call Log.
std::mutex g_lock;
std::string g_logPath;
uint32_t g_nextHandle = 1;
// One slot more than MaxHandle lets a handle from 1 to 64 be the index itself; slot 0 stays
// unused.
EventCallback g_events[MaxHandle + 1];
bool g_stop[MaxHandle + 1];

// Cuts each character down to one char, so only ASCII text reaches the log unchanged. Null gives
// an empty string.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// Takes the lock itself, so callers release theirs first. Lines logged before an engine-wide
// CoreInit has set the path are dropped.
void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_logPath.empty())
        return;
    std::ofstream(g_logPath, std::ios::app) << line << '\n';
}

struct Script {
    int32_t code = CodeClean;
    std::string name;
    // Tells "name=" with an empty value from no name line at all; without the line the caller's
    // name buffer is left untouched.
    bool hasName = false;
    uint32_t canDisinfect = 0;
    uint32_t performed = 0;
    bool remove = false;
    struct Member {
        std::string name;
        uint32_t code;
        std::string threat;
    };
    std::vector<Member> members;
};

// Lines without '=' and unknown keys are skipped, so ordinary content parses to the default clean
// script. A repeated key overwrites the earlier value, while members accumulate. Numeric values
// must start with a number, because std::stoi and std::stoul throw otherwise.
Script Parse(const std::string& text) {
    Script script;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "code")
            script.code = std::stoi(value);
        else if (key == "name")
            script.name = value, script.hasName = true;
        else if (key == "candisinfect")
            script.canDisinfect = std::stoul(value);
        else if (key == "performed")
            script.performed = std::stoul(value);
        else if (key == "delete")
            script.remove = value == "1";
        else if (key == "member") {
            // For "a.txt:2:Test" a is 5 and b is 7, which gives the name "a.txt", code 2 and
            // threat "Test". Further colons stay in the threat.
            size_t a = value.find(':'), b = value.find(':', a + 1);
            script.members.push_back({value.substr(0, a),
                                      static_cast<uint32_t>(std::stoul(value.substr(a + 1, b - a - 1))),
                                      value.substr(b + 1)});
        }
    }
    return script;
}

// Answers a scripted object; member events go through the scanner's callback, and a stop ends the walk.
int32_t Answer(uint32_t handle, const Script& script, const std::wstring& top, uint32_t mode,
               char* threatName, ResultBlock* result) {
    EventCallback event = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!IsValidHandle(handle))
            return CodeError;
        // The callback is copied under the lock but called without it, so it may call
        // CoreStopScan, which takes the same mutex.
        event = g_events[handle];
        // Clears a stop left from before this scan; only one raised from here on can break the
        // walk.
        g_stop[handle] = false;
    }
    for (const auto& member : script.members) {
        std::wstring name = top + L"//" + std::wstring(member.name.begin(), member.name.end());
        if (event) {
            event(handle, name.c_str(), EventObject, nullptr);
            if (member.code)
                event(handle, name.c_str(), member.code, member.threat.c_str());
        }
        // The flag is read after the member's events, so a stop raised during the first member
        // keeps the second from being reported. This return leaves the name buffer and result
        // block unwritten.
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_stop[handle])
            return CodeStopped;
    }
    if (script.hasName && threatName) {
        std::strncpy(threatName, script.name.c_str(), ThreatNameSize - 1);
        // strncpy adds no terminator when the name has 63 characters or more, so the last byte is
        // set here.
        threatName[ThreatNameSize - 1] = '\0';
    }
    if (result) {
        result->words[ResultCanDisinfect] = script.canDisinfect;
        result->words[ResultPerformed] = script.performed;
    }
    (void)mode;
    return script.code;
}

}  // namespace

FAKE_EXPORT uint32_t CoreInit(InitBlock* block) {
    // A null or empty folder marks a per-scanner call; anything else is the engine-wide one.
    bool wide = block->folder && block->folder[0];
    uint32_t handle;
    if (wide) {
        std::string native;
        if (Platform::ToNativePath(block->folder, native)) {
            bool logged = false;
            // 3000 turns of 5 ms make up the 15 s limit. The wait runs before the lock is taken,
            // so calls on other threads are not held up by it.
            for (int turns = 0; turns < 3000 && access((native + "/hold").c_str(), F_OK) == 0; ++turns) {
                if (!logged)
                    std::ofstream(native + "/calls.log", std::ios::app) << "init-wait\n";
                logged = true;
                usleep(5000);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (wide) {
            std::string native;
            if (Platform::ToNativePath(block->folder, native))
                g_logPath = native + "/calls.log";
        }
        // The counter advances even when a build switch replaces the answer. Numbers are not
        // reused after CoreFree.
        handle = g_nextHandle++;
#ifdef FAKE_INIT_HANDLE
        if (wide)
            handle = FAKE_INIT_HANDLE;
#endif
#ifdef FAKE_SCANNER_HANDLE
        if (!wide)
            handle = FAKE_SCANNER_HANDLE;
#endif
        // An answer such as 0 or 65 is still returned to the caller, but must not index the
        // arrays.
        if (IsValidHandle(handle)) {
            g_events[handle] = block->eventCallback;
            g_stop[handle] = false;
        }
        // The pairs differ by call, 10/100 here, 1/1 per scanner and 20/200 after a merge, so a
        // reader can tell which call filled the block.
        if (block->info)
            *block->info = wide ? InfoPair{10, 100} : InfoPair{1, 1};
    }
    // "same" compares the two folder pointers, not their text, so equal strings at different
    // addresses log 0.
    Log(std::string(wide ? "init " : "scanner-init ") + std::to_string(handle) +
        " flags=" + std::to_string(block->flags) + " folder=" + Narrow(block->folder) +
        " same=" + (block->folder == block->folderAgain ? "1" : "0"));
    return handle;
}

FAKE_EXPORT void CoreFree(uint32_t handle) {
    Log("free " + std::to_string(handle));
}

#ifndef FAKE_NO_OPTIONS
FAKE_EXPORT void CoreOptions() {}
#endif
#ifndef FAKE_NO_RSCAN
FAKE_EXPORT void CoreRScan() {}
#endif

FAKE_EXPORT void CoreStopScan(uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Answer notices the flag after the member it is reporting, so the scan ends there and not
        // at once.
        if (IsValidHandle(handle))
            g_stop[handle] = true;
    }
    Log("stop " + std::to_string(handle));
}

// A path that cannot be converted or opened leaves the text empty, which parses to a clean answer.
FAKE_EXPORT int32_t CoreFScan(uint32_t handle, FileScanBlock* block) {
    std::string native, text;
    if (Platform::ToNativePath(block->path, native)) {
        std::ifstream in(native, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    Log("fscan-begin " + std::to_string(handle) + " mode=" + std::to_string(block->mode) +
        " mask=" + std::to_string(block->scanMask) + " opt16=" + std::to_string(block->options->words[16]) +
        " opt2=" + std::to_string(block->options->words[2]));
    Script script = Parse(text);
#ifdef FAKE_SCAN_ERROR
    // An engine that cannot read anything (out of descriptors, a broken database).
    script = Script{};
    script.code = CodeError;
#endif
    int32_t code = Answer(handle, script, block->path, block->mode, block->threatName, block->result);
    // Runs after Answer, which would otherwise overwrite the performed word with the scripted
    // value. The file goes only if the script has delete=1 and the caller asked for ModeDelete.
    if (script.remove && block->mode == ModeDelete && unlink(native.c_str()) == 0)
        block->result->words[ResultPerformed] = ModeDelete;
    Log("fscan-end " + std::to_string(handle));
    return code;
}

FAKE_EXPORT int32_t CoreMScan(uint32_t handle, MemoryScanBlock* block) {
    // The length bounds the copy, so the buffer needs no terminator.
    std::string text(static_cast<const char*>(block->buffer), block->length);
    Log("mscan " + std::to_string(handle) + " length=" + std::to_string(block->length));
    // With no object name, a member "x" is reported as "//x".
    return Answer(handle, Parse(text), L"", ModeScan, block->threatName, block->result);
}

#ifndef FAKE_NO_MERGE
FAKE_EXPORT uint32_t CoreInitMerge(InitBlock* block) {
    if (block->info)
        *block->info = InfoPair{20, 200};
    Log("merge flags=" + std::to_string(block->flags) + " folder=" + Narrow(block->folder) +
        " callback=" + (block->eventCallback ? "1" : "0"));
    return 1;
}
#endif
