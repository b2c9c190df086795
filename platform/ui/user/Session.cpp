// The session's window registry and message ports. Each process keeps "<pid>.windows" (one line per
// top-level window) and "<pid>.port" (a datagram socket) in the session's window folder below the run
// folder; the lists of ended processes are ignored. Registered message names are numbered session-wide in
// the folder's "messages" file under a file lock, so that every process gives a name the same number.
#include "ui/user/Session.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "telvar/Config.h"
#include "telvar/Utf16.h"
#include "ui/user/User.h"

namespace User::Session {

namespace {

// One window as another process last published it. ReadList builds it afresh from the owner's file
// on each call, so it is a snapshot that does not follow later changes.
struct Entry {
    uint32_t hwnd = 0;  // the owner's own handle value
    std::wstring cls, text;
    std::vector<std::pair<std::wstring, uint64_t>> props;
};

struct State {
    std::mutex lock;  // guards everything below; taken after USER's lock is released
    // Empty both before the first attempt and after a failed one; folderTried tells the two apart.
    std::string folder;
    bool folderTried = false;
    // Set only after the list was renamed into place, so a failed rename is tried again by the
    // next Publish.
    std::string published;  // the list as last written
    bool portStarted = false;
    // Saves the file lock and the scan for a name seen before. A failed registration is not stored
    // here, so it is tried again.
    std::map<std::wstring, UINT> messages;  // names already numbered
};

State& S() {
    // Allocated once and never deleted, so the lock and the maps stay valid for threads that still
    // run while the process exits.
    static auto* s = new State;
    return *s;
}

// The list and the message numbers belong to one folder, so they are forgotten together with it.
// With published empty, the next Publish writes its windows again even if none of them changed.
void ResetFolder() {
    std::lock_guard<std::mutex> g(S().lock);
    S().folder.clear();
    S().folderTried = false;
    S().published.clear();
    S().messages.clear();
}

// The session's folder, made on first use (only the user may enter it); empty when it cannot be made.
std::string Folder() {
    // The caller must hold S().lock: the fields are used here without locking, and std::mutex
    // cannot be taken twice by one thread.
    State& s = S();
    if (s.folderTried)
        return s.folder;
    // Set before the attempt, so a folder that cannot be made is not tried again on every call,
    // only after ResetFolder.
    s.folderTried = true;
    static bool registered = false;
    if (!registered) {
        registered = true;
        Platform::OnConfigurationReload(ResetFolder);
    }
    // User 1000 in session 3 gets "1000-3"; with the variable unset or empty it is "1000-0".
    const char* id = getenv("XDG_SESSION_ID");
    std::string dir =
        Platform::RunPath("windows") + "/" + std::to_string(geteuid()) + "-" + (id && *id ? id : "0");
    // EEXIST is the normal case once another process of the session has been here. mkdir makes
    // only the last level, so the "windows" folder must already exist.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return s.folder;
    s.folder = dir;
    return s.folder;
}

// Tabs separate the fields of a list and newlines end its entries, so neither may appear raw in a
// class, title or property name. The backslash is doubled so that Unescape can tell a real tab
// from a backslash followed by "t". Going byte by byte is fine in UTF-8, where bytes of multi-byte
// characters never equal these ASCII ones.
std::string Escape(const std::wstring& w) {
    std::string u = Platform::WideToUtf8(w), out;
    for (char c : u) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::wstring Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. After any other one, "t"
        // and "n" become tab and newline, and other characters stand for themselves, which turns a
        // doubled backslash into one.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return Platform::Utf8ToWide(out);
}

// Empty fields are kept, because ReadList finds fields by position: an untitled window still has
// its title field. It must run before Unescape, or a tab within a title would split it.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

bool ProcessAlive(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
    // may not be signalled. Zero and negative ids are refused first because kill would take them
    // as process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Reads the lines Publish writes: handle in hex, class, title, property count in decimal, then a
// name and a hex value for each property. A missing file gives an empty list.
std::vector<Entry> ReadList(const std::string& folder, pid_t pid) {
    std::vector<Entry> out;
    std::ifstream in(folder + "/" + std::to_string(pid) + ".windows");
    std::string line;
    while (std::getline(in, line)) {
        auto f = Split(line);
        if (f.size() < 4)
            continue;
        Entry e;
        e.hwnd = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
        e.cls = Unescape(f[1]);
        e.text = Unescape(f[2]);
        size_t n = std::stoul(f[3]);
        // Property i is in fields 4 + 2i and 5 + 2i, so the second one is in 6 and 7. A count
        // larger than the line holds ends at the last complete pair.
        for (size_t i = 0; i < n && 5 + 2 * i < f.size() + 1 && 4 + 2 * i + 1 < f.size(); ++i)
            e.props.emplace_back(Unescape(f[4 + 2 * i]), std::stoull(f[5 + 2 * i], nullptr, 16));
        out.push_back(std::move(e));
    }
    return out;
}

// The live other processes with a list, in the order of their process ids.
std::vector<pid_t> Others(const std::string& folder) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (auto& f : std::filesystem::directory_iterator(folder, ec)) {
        auto name = f.path().filename().string();
        // Only the last suffix counts, so a list still being written as "<pid>.windows.new" is
        // passed over, as are ports and the messages file.
        if (f.path().extension() != ".windows")
            continue;
        // atoi stops at the dot: "4711.windows" gives 4711. A name without a leading number gives
        // 0, which ProcessAlive refuses.
        pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
        if (pid != getpid() && ProcessAlive(pid))
            pids.push_back(pid);
    }
    // Directory order is arbitrary; sorting gives Enum and Find a repeatable order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

HWND Handle(pid_t, uint32_t hwnd) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
}

// 0x90024 less 0x10020 is 0x80004, which divided by 0x40000 gives range 2. A value below
// kHandleFirst would wrap around, so IsForeign checks the bounds before it calls this.
uintptr_t RangeOf(HWND h) {
    return (reinterpret_cast<uintptr_t>(h) - kHandleFirst) / kHandleRange;
}

// The entry of another process's window and that process; false when no live process of the session has
// the window.
bool Lookup(HWND h, Entry& out, pid_t* owner = nullptr) {
    if (!IsForeign(h))
        return false;
    std::string folder;
    {
        // The lock covers only the folder lookup; the lists are read from a copy of the path
        // without holding up other threads.
        std::lock_guard<std::mutex> g(S().lock);
        folder = Folder();
    }
    if (folder.empty())
        return false;
    auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    for (pid_t pid : Others(folder)) {
        // The range only narrows the search, since process ids 5 and 16388 both fall into range 5
        // (modulo 16383). Whether the process has the window is decided by its list.
        if (static_cast<uintptr_t>(pid) % kHandleRanges != RangeOf(h))
            continue;
        for (auto& e : ReadList(folder, pid))
            if (e.hwnd == value) {
                out = e;
                if (owner)
                    *owner = pid;
                return true;
            }
    }
    return false;
}

#pragma pack(push, 1)
// Packed to 32 bytes (8 + 4 + 8 + 8 + 4) without padding; sender and receiver copy it as raw
// bytes, so both must keep this layout.
struct Datagram {
    uint64_t hwnd;
    uint32_t msg;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t blob;  // bytes of the WM_DROPFILES block that follow
};
#pragma pack(pop)

// Receives the posts of other processes for this process's windows, for the process's lifetime.
void Receive(int fd) {
    // A datagram beyond 1 MiB is cut off by recv, and its length then fails the check against blob
    // below.
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (static_cast<size_t>(n) < sizeof(Datagram))
            continue;
        Datagram d;
        memcpy(&d, buf.data(), sizeof d);
        // With a blob of 100 bytes exactly 132 must have arrived. This keeps the copy of the
        // dropped files within the bytes received.
        if (sizeof d + d.blob != static_cast<size_t>(n))
            continue;
        auto hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(d.hwnd));
        auto target = Get(hwnd);
        if (!target || !IsTop(*target))
            continue;  // only top-level windows are published, so only they may be reached
        WPARAM wp = static_cast<WPARAM>(d.wParam);
        // The sender's memory handle means nothing in this process, so wParam is replaced by a new
        // block filled from the bytes behind the header.
        if (d.msg == WM_DROPFILES) {
            HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, d.blob);
            if (!copy)
                continue;
            memcpy(GlobalLock(copy), buf.data() + sizeof d, d.blob);
            GlobalUnlock(copy);
            wp = reinterpret_cast<WPARAM>(copy);
        }
        // A successful post hands the block on with the message; it is freed here only if the post
        // failed.
        if (!PostMessageW(hwnd, d.msg, wp, static_cast<LPARAM>(d.lParam)) && d.msg == WM_DROPFILES)
            GlobalFree(reinterpret_cast<HGLOBAL>(wp));
    }
}

void StartPort(const std::string& folder) {
    std::string path = folder + "/" + std::to_string(getpid()) + ".port";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The test also leaves room for the terminating zero that
    // strcpy writes.
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return;
    }
    strcpy(addr.sun_path, path.c_str());
    // A socket file left by an ended process with the same id would make bind fail.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
    }
    chmod(path.c_str(), 0600);
    std::thread(Receive, fd).detach();
    // The list and the port go with the process.
    static std::string list, port;
    list = folder + "/" + std::to_string(getpid()) + ".windows";
    port = path;
    // atexit takes a plain function, so the lambda cannot capture and the paths are static. A
    // killed process leaves its files behind, which is why Others asks ProcessAlive.
    atexit([] {
        unlink(list.c_str());
        unlink(port.c_str());
    });
}

}  // namespace

bool IsForeign(HWND h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    // Besides the bounds, the distance from kHandleFirst must be a multiple of 4: 0x10024 passes,
    // 0x10022 does not. The largest value stays below 2^32, so handles fit the 32 bits of Entry.
    if (v < kHandleFirst || v >= kHandleFirst + kHandleRanges * kHandleRange || (v - kHandleFirst) % 4)
        return false;
    return RangeOf(h) != GetCurrentProcessId() % kHandleRanges;
}

DWORD ProcessOf(HWND h) {
    Entry e;
    pid_t pid = 0;
    return Lookup(h, e, &pid) ? static_cast<DWORD>(pid) : 0;
}

// Works in two steps that never hold both locks: the text is built under USER's lock, then
// compared and written under the session's.
void Publish() {
    std::ostringstream out;
    {
        Guard g(Lock());
        for (HWND h : Snapshot(Desktop())) {
            auto w = Get(h);
            // A window being destroyed is left out, so other processes stop finding it with the
            // next list.
            if (!w || w->destroying)
                continue;
            // The stream goes back to decimal before the count, which ReadList parses as decimal;
            // 16 properties written as "10" would be read as ten.
            out << std::hex << reinterpret_cast<uintptr_t>(h) << std::dec << '\t' << Escape(w->cls->name)
                << '\t' << Escape(w->text) << '\t' << w->props.size();
            for (auto& p : w->props)
                out << '\t' << Escape(p.first) << '\t' << std::hex << reinterpret_cast<uintptr_t>(p.second)
                    << std::dec;
            out << '\n';
        }
    }
    std::string text = out.str();
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    std::string folder = Folder();
    if (folder.empty() || text == s.published)
        return;
    // The port is opened before the first list appears, so a window that others can see normally
    // has somewhere to receive posts.
    if (!s.portStarted) {
        s.portStarted = true;
        StartPort(folder);
    }
    std::string path = folder + "/" + std::to_string(getpid()) + ".windows";
    // The text goes to a second file that is renamed over the list, so a reader gets either the
    // old list or the new one, never a half-written mix.
    std::string temp = path + ".new";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << text;
        if (!f)
            return;
    }
    if (rename(temp.c_str(), path.c_str()) == 0)
        s.published = text;
}

// No lock is held while fn runs, so it may call back into these functions. Without a folder the
// result is true, since fn stopped nothing.
bool Enum(WNDENUMPROC fn, LPARAM lParam) {
    std::string folder;
    {
        std::lock_guard<std::mutex> g(S().lock);
        folder = Folder();
    }
    if (folder.empty())
        return true;
    for (pid_t pid : Others(folder))
        for (auto& e : ReadList(folder, pid))
            if (!fn(Handle(pid, e.hwnd), lParam))
                return false;
    return true;
}

HWND Find(LPCWSTR cls, LPCWSTR name) {
    // An atom is a number in place of a pointer and must be turned away before _wcsicmp would read
    // it as a string.
    if (cls && IS_INTRESOURCE(cls))
        return nullptr;
    std::string folder;
    {
        std::lock_guard<std::mutex> g(S().lock);
        folder = Folder();
    }
    if (folder.empty())
        return nullptr;
    // A null class or title matches everything. Class names are compared without regard to case,
    // titles exactly, and the lowest process id wins.
    for (pid_t pid : Others(folder))
        for (auto& e : ReadList(folder, pid))
            if ((!cls || _wcsicmp(e.cls.c_str(), cls) == 0) && (!name || e.text == name))
                return Handle(pid, e.hwnd);
    return nullptr;
}

bool Alive(HWND h) {
    Entry e;
    return Lookup(h, e);
}

HANDLE Prop(HWND h, LPCWSTR name) {
    Entry e;
    if (!name || !Lookup(h, e))
        return nullptr;
    // A property named by an integer is looked up under its decimal text, so 42 becomes "#42".
    std::wstring key =
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name)) : name;
    for (auto& p : e.props)
        if (_wcsicmp(p.first.c_str(), key.c_str()) == 0)
            return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(p.second));
    return nullptr;
}

bool ClassName(HWND h, std::wstring& out) {
    Entry e;
    if (!Lookup(h, e))
        return false;
    out = e.cls;
    return true;
}

bool Text(HWND h, std::wstring& out) {
    Entry e;
    if (!Lookup(h, e))
        return false;
    out = e.text;
    return true;
}

// TRUE means that the owner's socket took the datagram, not that the message reached the queue:
// Receive may still drop it, for instance if the window has gone meanwhile.
BOOL Post(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    Entry e;
    pid_t pid = 0;
    if (!Lookup(h, e, &pid)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::string folder;
    {
        std::lock_guard<std::mutex> g(S().lock);
        folder = Folder();
    }
    Datagram d{e.hwnd, msg, wParam, static_cast<uint64_t>(lParam), 0};
    std::vector<char> packet(sizeof d);
    if (msg == WM_DROPFILES) {
        auto block = reinterpret_cast<HGLOBAL>(wParam);
        SIZE_T size = GlobalSize(block);
        const void* bytes = GlobalLock(block);
        if (!bytes || size < sizeof(DROPFILES)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        d.blob = static_cast<uint32_t>(size);
        // The handle is of no use to the other process; Receive puts in the one of its own copy.
        d.wParam = 0;
        packet.insert(packet.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
        GlobalUnlock(block);
    }
    // The header is copied last, into the space kept for it at the front, because blob is known
    // only after the dropped files were measured.
    memcpy(packet.data(), &d, sizeof d);
    std::string path = folder + "/" + std::to_string(pid) + ".port";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return FALSE;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ssize_t sent =
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
    // Typically the owner ended after Lookup or has no port, so the caller sees the same error as
    // for an unknown window.
    if (sent != static_cast<ssize_t>(packet.size())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The dropped files went over as a copy that the other side finishes: the block posted is ours to free,
    // as a successful post of WM_DROPFILES hands it over.
    if (msg == WM_DROPFILES)
        GlobalFree(reinterpret_cast<HGLOBAL>(wParam));
    return TRUE;
}

UINT RegisterMessage(const std::wstring& lowerName) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto known = s.messages.find(lowerName);
    if (known != s.messages.end())
        return known->second;
    std::string folder = Folder();
    if (folder.empty())
        return 0;
    int fd = open((folder + "/messages").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    // Reading the file and adding a name must be one step for the whole session; otherwise two
    // processes could see the same count and give one number to different names.
    flock(fd, LOCK_EX);
    std::string all;
    char chunk[4096];
    // Reading to the end also leaves the file position there, so the write below appends without
    // seeking.
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        all.append(chunk, static_cast<size_t>(n));
    std::string name = Platform::WideToUtf8(lowerName);
    UINT id = 0, count = 0;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        // Only the first space separates, as in "c101 my message", so names may contain spaces
        // themselves.
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        ++count;
        if (line.substr(space + 1) == name)
            id = static_cast<UINT>(std::stoul(line.substr(0, space), nullptr, 16));
    }
    if (!id && count < 0x3F00) {
        // The first name gets 0xC100, and after three lines the next gets 0xC103. The limit of
        // 0x3F00 lines makes 0xFFFF the last number, the top of the range for registered messages.
        id = 0xC000 + 0x100 + count;
        char hex[16];
        snprintf(hex, sizeof hex, "%x ", id);
        std::string line = hex + name + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            id = 0;
    }
    flock(fd, LOCK_UN);
    close(fd);
    if (id)
        s.messages[lowerName] = id;
    return id;
}

}  // namespace User::Session
