// The drive map (TELVAR_DRIVES or the mounted file systems) and the drive and volume functions over it.
#include <windows.h>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "base/config.h"
#include "telvar/Drives.h"
#include "base/errno_map.h"
#include "base/text.h"

namespace Platform {
namespace {

// One line of the mount table, with its own copies of the text, so entries outlive the buffer they
// were parsed from. Source and type are what the kernel reports; `source` need not be a path, as
// with "tmpfs".
struct MountEntry {
    std::string device;  // "major:minor"
    std::string root;    // folder of the file system that is mounted
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs three octal digits after the backslash, otherwise the backslash is kept as it
        // stands. "\040" gives 0, 4 and 0, that is 4 << 3 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        std::vector<std::string_view> fields;
        for (size_t i = 0; i < line.size();) {
            size_t j = line.find(' ', i);
            if (j == std::string_view::npos)
                j = line.size();
            fields.push_back(line.substr(i, j - i));
            i = j + 1;
        }
        // Zero means no separator was found, which is unambiguous because the search begins at
        // field 6. A varying number of optional fields stands before the "-", so type and source
        // can be located only relative to it: with one optional field the dash is field 7, the
        // type field 8 and the source field 9.
        size_t dash = 0;
        for (size_t k = 6; k < fields.size(); ++k)
            if (fields[k] == "-") {
                dash = k;
                break;
            }
        // A line without a separator, or without a type and source behind it, is dropped and the
        // rest of the table is still used.
        if (dash == 0 || dash + 2 >= fields.size())
            continue;
        mounts.push_back({std::string(fields[2]), Unescape(fields[3]), Unescape(fields[4]),
                          std::string(fields[dash + 1]), Unescape(fields[dash + 2])});
    }
    return mounts;
}

// The mount table, kept open: poll reports POLLPRI once it changed since the last full read.
int g_mountFd = -1;

// Opens the table on first use and rewinds it on later calls, so that MountTableChanged polls the
// same open file that was read. An unreadable table comes back as an empty string, which parses to
// no mounts. Callers reach it under g_mapLock, which protects the shared descriptor and its read
// position.
std::string ReadMountTable() {
    if (g_mountFd < 0)
        g_mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (g_mountFd < 0)
        return {};
    ::lseek(g_mountFd, 0, SEEK_SET);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(g_mountFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool MountTableChanged() {
    // With no table open there is nothing to poll, so the answer is "changed" and CurrentDriveMap
    // builds again on its next call.
    if (g_mountFd < 0)
        return true;
    pollfd p{g_mountFd, POLLPRI, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
}

// Each byte is xored in before the multiplication, and the product wraps modulo 2^64. Volume names
// and serials come from this value, so changing the steps or the seeds would give existing volumes
// new ones. Empty text returns the seed itself.
uint64_t Fnv64(std::string_view text, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool IsHex(std::string_view s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // An empty string does not count as hex, which keeps a missing UUID out of the numeric branch
    // of VolumeSerial.
    return !s.empty();
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" of a file-system UUID, or of a stable hash of `identity`.
std::wstring VolumeGuid(const std::string& uuid, const std::string& identity) {
    std::string text;
    // Only the 8-4-4-4-12 form is taken over as a GUID, in lower case. A shorter identifier such
    // as "1234-ABCD" goes to the hash branch, where the same identity gives the same name on every
    // run.
    if (uuid.size() == 36 && uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' && uuid[23] == '-' &&
        IsHex(uuid.substr(0, 8) + uuid.substr(9, 4) + uuid.substr(14, 4) + uuid.substr(19, 4) +
              uuid.substr(24))) {
        text = uuid;
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
        uint64_t a = Fnv64(identity, 0xcbf29ce484222325ULL), b = Fnv64(identity, 0x84222325cbf29ce4ULL);
        char buffer[40];
        // Spreads both hashes over the 32 digits: a supplies the first 8, 4 and 4, b the last 4
        // and 12. The text is 36 characters plus terminator and fits the buffer of 40.
        std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                      static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                      static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
        text = buffer;
    }
    // The result is the whole volume name, closing backslash included. ByVolumeName compares
    // against exactly this, so lookups must pass the backslash too.
    return L"\\\\?\\Volume{" + Utf8ToWide(text) + L"}\\";
}

// The 32-bit serial: FAT's and NTFS's own where the UUID carries it, else a hash.
DWORD VolumeSerial(const std::string& uuid, const std::string& identity) {
    std::string hex;
    for (char c : uuid)
        if (c != '-')
            hex += c;
    // "1234-ABCD" becomes 0x1234ABCD; of 16 digits the last 8 count, so "0123456789ABCDEF" gives
    // 0x89ABCDEF. A UUID of 32 digits fits neither length and is hashed. The test also guarantees
    // that stoul sees nothing but digits it can convert.
    if (IsHex(hex) && (hex.size() == 8 || hex.size() == 16))
        return static_cast<DWORD>(std::stoul(hex.substr(hex.size() - 8), nullptr, 16));
    uint64_t h = Fnv64(identity, 0xcbf29ce484222325ULL);
    // Folds the upper half onto the lower, so all 64 bits affect the serial.
    return static_cast<DWORD>(h ^ (h >> 32));
}

struct Probe {
    std::string uuid, label, type;
};

// A device that cannot be opened, or on which no single file system is recognised, gives an empty
// Probe. FromMount then falls back to the mount's source as identity.
Probe ProbeDevice(const std::string& source) {
    Probe result;
    blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
    if (!probe)
        return result;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Zero is the only success: the safe probe also refuses when it finds conflicting signatures.
    // The values belong to the probe, so they are copied before it is freed.
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value)
            result.uuid = value;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value)
            result.label = value;
        if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value)
            result.type = value;
    }
    blkid_free_probe(probe);
    return result;
}

// Returns the first line without its newline, or an empty string if the file is missing. The
// comparison with "1" in BlockDeviceType therefore simply fails for an absent attribute.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

UINT BlockDeviceType(const std::string& device, const std::string& fsType) {
    unsigned major = 0;
    std::sscanf(device.c_str(), "%u:", &major);
    if (major == 11 || fsType == "iso9660" || fsType == "udf")
        return DRIVE_CDROM;
    if (major == 1)
        return DRIVE_RAMDISK;
    // The sysfs entry is a link into the device tree, so ".." behind it is resolved from the
    // link's target. For a partition that is the folder of its disk, where the "removable"
    // attribute lives.
    std::string sys = "/sys/dev/block/" + device;
    // A partition is removable when its disk is.
    if (ReadSmallFile(sys + "/removable") == "1" || ReadSmallFile(sys + "/../removable") == "1")
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

bool IsBlockDevice(const std::string& source) {
    struct stat st;
    // The prefix test sorts out sources such as "tmpfs" or "proc" without touching the file
    // system. stat follows links, so a link under /dev to a block device qualifies.
    return source.rfind("/dev/", 0) == 0 && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

const wchar_t kMountedDevicesKey[] = L"SYSTEM\\MountedDevices";

std::wstring DosDeviceValue(wchar_t letter) {
    return std::wstring(L"\\DosDevices\\") + letter + L":";
}

// Letters recorded for earlier volumes, by identity.
std::map<wchar_t, std::string> RecordedLetters() {
    std::map<wchar_t, std::string> recorded;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return recorded;
    for (wchar_t letter = L'D'; letter <= L'Z'; ++letter) {
        BYTE data[1024];
        // The size is both input and output of the query, so it has to be set anew for each
        // letter.
        DWORD size = sizeof data, type = 0;
        if (RegQueryValueExW(key, DosDeviceValue(letter).c_str(), nullptr, &type, data, &size) ==
                ERROR_SUCCESS &&
            type == REG_BINARY) {
            recorded[letter] = WideToUtf8(DecodeUtf16LE(data, size));
        }
    }
    RegCloseKey(key);
    return recorded;
}

void RecordLetter(wchar_t letter, const std::string& identity) {
    HKEY key = nullptr;
    // A caller that may not write HKLM still gets its letters, only not kept.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // Stored as UTF-16 bytes without a terminator; RecordedLetters relies on the value's size
    // instead. The text must read back exactly as written, because letters are matched by
    // comparing identities.
    std::string bytes = EncodeUtf16LE(Utf8ToWide(identity));
    RegSetValueExW(key, DosDeviceValue(letter).c_str(), 0, REG_BINARY,
                   reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

// The mount holding a native folder: the longest mount point that is a prefix of it.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, const std::string& folder) {
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        const std::string& mp = m.mountPoint;
        // "/" is handled on its own because it already ends in the slash the last test looks for.
        // That test keeps "/mnt/data" from claiming "/mnt/data2", whose character at index 9 is
        // '2'.
        bool under = mp == "/" || folder == mp ||
                     (folder.rfind(mp, 0) == 0 && folder.size() > mp.size() && folder[mp.size()] == '/');
        // With equal lengths the later entry wins, since a later mount on the same folder covers
        // the earlier one.
        if (under && (!best || mp.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

// Numbers devices by position, so it must run after the last sort. The first drive becomes
// \Device\HarddiskVolume1, and a drive inserted ahead of others shifts their numbers. Such a name
// is good for a lookup in the current map, not as a lasting identity.
void Finish(DriveMap& map) {
    for (size_t i = 0; i < map.drives.size(); ++i)
        map.drives[i].info.device = L"\\Device\\HarddiskVolume" + std::to_wstring(i + 1);
}

MappedDrive FromMount(wchar_t letter, const std::string& root, const MountEntry* mount, UINT type);

// Devices whose file systems were mounted when the given map was first built; a volume mounted later is a
// device arriving, and gets a letter of its own beside the given drives.
// Built on first use: the drive map may be asked for while other translation units are still being
// initialised (a program's global that resolves a path), before a namespace-scope set would exist.
std::set<std::string>& Baseline() {
    static std::set<std::string> baseline;
    return baseline;
}
// A flag of its own, because an empty baseline is a valid one: taking it again later would hide
// the volumes that had arrived since. Both are used under g_mapLock.
bool g_baselineTaken = false;

// Requires the file system's own root to be mounted, which leaves out bind mounts of a subfolder.
// "/" is excluded, and a mount point that can't be reached as a folder gets no drive.
bool IsWholeDeviceMount(const MountEntry& m) {
    struct stat st;
    return m.mountPoint != "/" && m.root == "/" && IsBlockDevice(m.source) &&
           ::stat(m.mountPoint.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Combines the configured folders with volumes that arrived after the baseline. The baseline
// survives rebuilds and is dropped only by ResetDriveMap. If C: and D: are configured and
// /dev/sdb1 is later mounted on /media/usb, the next build finds that device and folder outside
// the baseline and makes it E:. Unlike the automatic map, this one does not record the letters it
// hands out.
std::shared_ptr<DriveMap> BuildGivenMap(const std::string& spec) {
    auto map = std::make_shared<DriveMap>();
    auto mounts = ParseMountInfo(ReadMountTable());
    if (!g_baselineTaken) {
        for (const auto& m : mounts)
            Baseline().insert(m.device + " " + m.mountPoint);
        g_baselineTaken = true;
    }
    for (auto& info : ParseDriveSpec(spec)) {
        MappedDrive drive;
        drive.info = info;
        // An empty root stands for "/". The mount contributes only the file system type here; the
        // drive type stays the configured one.
        const MountEntry* mount = MountOf(mounts, info.root.empty() ? "/" : info.root);
        if (mount)
            drive.info.fsType = mount->fsType;
        // A configured drive is a folder, not a device: its volume identity is its letter and folder.
        drive.identity = std::string(1, static_cast<char>(info.letter)) + "=" + info.root;
        // The empty UUID forces the hash, so name and serial depend on letter and folder alone and
        // do not change when another disk is mounted there.
        drive.volumeName = VolumeGuid({}, drive.identity);
        drive.serial = VolumeSerial({}, drive.identity);
        map->drives.push_back(std::move(drive));
    }
    std::set<wchar_t> taken{L'A', L'B'};
    for (const auto& d : map->drives)
        taken.insert(d.info.letter);
    std::set<std::string> seen;
    for (const auto& m : mounts) {
        // The order of the tests matters: a device enters `seen` only once one of its mounts has
        // qualified, so an unsuitable mount does not use up the device's single letter.
        if (Baseline().count(m.device + " " + m.mountPoint) || !IsWholeDeviceMount(m) ||
            !seen.insert(m.device).second)
            continue;
        // Starts at C, since a configuration need not include that letter. When Z is passed, the
        // remaining volumes are left without a drive.
        wchar_t letter = L'C';
        while (letter <= L'Z' && taken.count(letter))
            ++letter;
        if (letter > L'Z')
            break;
        taken.insert(letter);
        map->drives.push_back(FromMount(letter, m.mountPoint, &m, BlockDeviceType(m.device, m.fsType)));
    }
    std::sort(map->drives.begin(), map->drives.end(),
              [](const MappedDrive& a, const MappedDrive& b) { return a.info.letter < b.info.letter; });
    Finish(*map);
    return map;
}

// Fills everything except the device name, which Finish assigns. `mount` may be null when the
// mount table gave nothing; the drive then has no source and its identity is "/". A letter of 0
// means that the caller still has to choose one.
MappedDrive FromMount(wchar_t letter, const std::string& root, const MountEntry* mount, UINT type) {
    MappedDrive drive;
    drive.info.letter = letter;
    drive.info.root = root;
    drive.info.type = type;
    if (mount) {
        drive.info.source = mount->source;
        drive.info.fsType = mount->fsType;
    }
    Probe probe;
    if (mount && IsBlockDevice(mount->source))
        probe = ProbeDevice(mount->source);
    // A UUID stays with the file system when the kernel names its device differently, so recorded
    // letters find it again; the source path is the fallback. Name and serial are derived from the
    // identity and must follow it.
    drive.identity = !probe.uuid.empty() ? "UUID=" + probe.uuid : (mount ? mount->source : std::string("/"));
    drive.label = Utf8ToWide(probe.label);
    drive.volumeName = VolumeGuid(probe.uuid, drive.identity);
    drive.serial = VolumeSerial(probe.uuid, drive.identity);
    if (!probe.type.empty() && drive.info.fsType.empty())
        drive.info.fsType = probe.type;
    return drive;
}

// C: is the root file system and exists even if the mount table can't be read. Other volumes first
// get the letters recorded for them, then free ones, which are recorded in turn. The registry is
// consulted only if there is such a volume.
std::shared_ptr<DriveMap> BuildAutomaticMap() {
    auto map = std::make_shared<DriveMap>();
    auto mounts = ParseMountInfo(ReadMountTable());
    const MountEntry* rootMount = MountOf(mounts, "/");
    map->drives.push_back(FromMount(L'C', "", rootMount, DRIVE_FIXED));

    // Every other whole block-device file system, once per device, in mount order.
    std::set<std::string> seen;
    // Marks the root device as used, so that a second mount of it elsewhere does not become
    // another drive.
    if (rootMount)
        seen.insert(rootMount->device);
    std::vector<MappedDrive> found;
    for (const auto& m : mounts) {
        if (m.mountPoint == "/" || m.root != "/" || !IsBlockDevice(m.source) || !seen.insert(m.device).second)
            continue;
        struct stat st;
        if (::stat(m.mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        found.push_back(FromMount(0, m.mountPoint, &m, BlockDeviceType(m.device, m.fsType)));
    }
    if (!found.empty()) {
        auto recorded = RecordedLetters();
        std::set<wchar_t> taken{L'A', L'B', L'C'};
        // Letters of absent volumes are reserved too, so a disk that returns gets its old one. If
        // D is recorded for a volume that is not mounted, a new volume becomes E, and E is
        // recorded for it.
        for (const auto& [letter, identity] : recorded)
            taken.insert(letter);
        // A volume recorded under several letters takes the lowest, as the map is walked in letter order.
        for (auto& drive : found) {
            for (const auto& [letter, identity] : recorded) {
                if (identity == drive.identity) {
                    drive.info.letter = letter;
                    break;
                }
            }
        }
        for (auto& drive : found) {
            if (drive.info.letter)
                continue;
            for (wchar_t letter = L'D'; letter <= L'Z'; ++letter) {
                if (taken.count(letter))
                    continue;
                drive.info.letter = letter;
                taken.insert(letter);
                RecordLetter(letter, drive.identity);
                break;
            }
        }
        // Volumes that found no free letter still hold 0 and are left out. `found` is moved from
        // here and not used again.
        for (auto& drive : found)
            if (drive.info.letter)
                map->drives.push_back(std::move(drive));
        std::sort(map->drives.begin(), map->drives.end(),
                  [](const MappedDrive& a, const MappedDrive& b) { return a.info.letter < b.info.letter; });
    }
    Finish(*map);
    return map;
}

// Lock order: the map lock comes before the key store's own locks (the automatic map reads its letters).
std::mutex g_mapLock;
// A rebuild replaces the pointer and does not alter the old map. The MappedDrive pointers that
// lookups return stay valid as long as the caller holds the shared_ptr it got.
std::shared_ptr<const DriveMap> g_map;
// Set while this thread builds the map, so that a path conversion inside the key store sees C: alone.
thread_local bool t_building = false;

// Registered to run when the configuration is reloaded. The next CurrentDriveMap call builds from
// nothing and, with configured drives, takes a new baseline, so volumes mounted by then no longer
// count as arrivals.
void ResetDriveMap() {
    std::lock_guard<std::mutex> lock(g_mapLock);
    g_map.reset();
    Baseline().clear();
    g_baselineTaken = false;
    // The open table shows the mount namespace it was opened in; a test may have entered another since.
    if (g_mountFd >= 0)
        ::close(g_mountFd);
    g_mountFd = -1;
}

// What a thread sees when it asks for the map while building it. The empty root matches any native
// path, so conversions resolve to C: without needing the unfinished map.
std::shared_ptr<const DriveMap> ProvisionalMap() {
    static const std::shared_ptr<const DriveMap> map = [] {
        auto m = std::make_shared<DriveMap>();
        MappedDrive c;
        c.info = {L'C', "", DRIVE_FIXED, "", "", L"\\Device\\HarddiskVolume1"};
        m->drives.push_back(c);
        return std::shared_ptr<const DriveMap>(m);
    }();
    return map;
}

}  // namespace

// Reads entries such as "C=/srv/c;D=/media/cd:cdrom" into C: on /srv/c, fixed, and D: on
// /media/cd, CD-ROM. Malformed entries are skipped one by one. For a repeated letter the first
// usable entry wins, and the result is sorted by letter.
std::vector<DriveInfo> ParseDriveSpec(std::string_view spec) {
    static const std::map<std::string, UINT, std::less<>> kTypes{{"fixed", DRIVE_FIXED},
                                                                 {"removable", DRIVE_REMOVABLE},
                                                                 {"cdrom", DRIVE_CDROM},
                                                                 {"remote", DRIVE_REMOTE},
                                                                 {"ramdisk", DRIVE_RAMDISK}};
    std::vector<DriveInfo> drives;
    std::set<wchar_t> letters;
    size_t start = 0;
    // "<=" lets an empty specification through for one empty entry, which is skipped. After the
    // last entry start is size + 1, which ends the loop.
    while (start <= spec.size()) {
        size_t end = spec.find(';', start);
        if (end == std::string_view::npos)
            end = spec.size();
        std::string_view entry = spec.substr(start, end - start);
        start = end + 1;
        if (entry.size() < 3 || entry[1] != '=' || !std::isalpha(static_cast<unsigned char>(entry[0])))
            continue;
        auto letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(entry[0])));
        std::string_view folder = entry.substr(2);
        UINT type = DRIVE_FIXED;
        size_t colon = folder.rfind(':');
        if (colon != std::string_view::npos) {
            auto it = kTypes.find(folder.substr(colon + 1));
            // The part after the last colon is cut off only if it is a known type, so a folder
            // such as "/srv/a:b" keeps its colon.
            if (it != kTypes.end()) {
                type = it->second;
                folder = folder.substr(0, colon);
            }
        }
        // The letter is claimed last, so an entry with an unusable folder does not block a later
        // one for the same letter.
        if (folder.empty() || folder[0] != '/' || !letters.insert(letter).second)
            continue;
        std::string root(folder);
        // "/" shrinks to the empty string, the form that stands for the root throughout the map.
        // Path tests can then always expect a slash right after the root.
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        drives.push_back({letter, root, type, "", "", L""});
    }
    std::sort(drives.begin(), drives.end(),
              [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return drives;
}

const MappedDrive* DriveMap::ByLetter(wchar_t letter) const {
    // Only the argument is folded, as the maps store upper-case letters.
    wchar_t upper = FoldUpper(letter);
    for (const auto& d : drives)
        if (d.info.letter == upper)
            return &d;
    return nullptr;
}

// Picks the drive with the longest root that contains the path. With C: on "" and D: on
// "/mnt/data", "/mnt/data/x" belongs to D: but "/mnt/database" to C:. Between equal roots the
// lower letter wins, as the drives are sorted. The result is null if no root contains the path.
const MappedDrive* DriveMap::ForNative(std::string_view native) const {
    const MappedDrive* best = nullptr;
    for (const auto& d : drives) {
        const std::string& root = d.info.root;
        bool under = root.empty() || native == root ||
                     (native.size() > root.size() && native.compare(0, root.size(), root) == 0 &&
                      native[root.size()] == '/');
        if (under && (!best || root.size() > best->info.root.size()))
            best = &d;
    }
    return best;
}

const MappedDrive* DriveMap::ByVolumeName(std::wstring_view volumeName) const {
    for (const auto& d : drives)
        if (EqualIgnoreCase(d.volumeName, volumeName))
            return &d;
    return nullptr;
}

const MappedDrive* DriveMap::ByDevice(std::wstring_view device) const {
    for (const auto& d : drives)
        if (EqualIgnoreCase(d.info.device, device))
            return &d;
    return nullptr;
}

std::shared_ptr<const DriveMap> CurrentDriveMap() {
    // Has to come before the lock: the mutex is not recursive, so a thread asking again during its
    // own build would block on itself. Other threads don't see the flag and wait for the finished
    // map.
    if (t_building)
        return ProvisionalMap();
    static std::once_flag registered;
    std::call_once(registered, [] { OnConfigurationReload(ResetDriveMap); });
    const Configuration& config = Config();
    std::lock_guard<std::mutex> lock(g_mapLock);
    // An existing map is reused until the mount table changes, so an ordinary call costs one poll
    // and no parsing.
    if (g_map && !MountTableChanged())
        return g_map;
    t_building = true;
    g_map = config.drivesGiven ? BuildGivenMap(config.drives) : BuildAutomaticMap();
    t_building = false;
    return g_map;
}

// Returns copies, which stay usable whatever happens to the map afterwards.
std::vector<DriveInfo> Drives() {
    auto map = CurrentDriveMap();
    std::vector<DriveInfo> out;
    for (const auto& d : map->drives)
        out.push_back(d.info);
    return out;
}

}  // namespace Platform

namespace {

using Platform::DriveMap;
using Platform::MappedDrive;

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The drive a root path names: "C:\", "C:", "\\?\C:\", "\\?\Volume{...}\" or NULL for the current folder's.
// `tail` is set when more than a root follows.
const MappedDrive* DriveOfRoot(const DriveMap& map, LPCWSTR rootPath, DWORD& error, bool& tail) {
    tail = false;
    if (!rootPath) {
        char buffer[4096];
        // For NULL the drive counts as named by its root even if the current folder lies deeper,
        // so `tail` stays false.
        const MappedDrive* drive = ::getcwd(buffer, sizeof buffer) ? map.ForNative(buffer) : nullptr;
        if (!drive)
            error = ERROR_PATH_NOT_FOUND;
        return drive;
    }
    std::wstring path(rootPath);
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    std::wstring_view p(path);
    if (p.substr(0, 4) == L"\\\\?\\" || p.substr(0, 4) == L"\\\\.\\") {
        std::wstring_view rest = p.substr(4);
        // A volume's device-interface path names it by the same GUID.
        std::wstring fromInterface;
        if (rest.size() >= 16 && Platform::EqualIgnoreCase(rest.substr(0, 15), L"STORAGE#Volume#") &&
            rest[15] == L'{') {
            size_t close = rest.find(L'}', 15);
            if (close == std::wstring_view::npos) {
                error = ERROR_PATH_NOT_FOUND;
                return nullptr;
            }
            // Rebuilds the volume name with its closing backslash. The opening brace is at index
            // 15, so close - 14 characters reach up to and including the closing one.
            fromInterface = L"\\\\?\\Volume" + std::wstring(rest.substr(15, close - 14)) + L"\\";
            const MappedDrive* drive = map.ByVolumeName(fromInterface);
            if (!drive)
                error = ERROR_PATH_NOT_FOUND;
            // The interface path goes on after the GUID with "#" and the class, so only a
            // backslash after that can begin a tail. A lone closing backslash is not one.
            size_t end = rest.find(L'\\', close);
            tail = end != std::wstring_view::npos && end + 1 < rest.size();
            return drive;
        }
        if (rest.size() >= 7 && Platform::EqualIgnoreCase(rest.substr(0, 7), L"Volume{")) {
            // The stored names end in a backslash, so one is added where the caller left it out.
            // The temporary string lives until the call returns.
            const MappedDrive* drive = map.ByVolumeName(p.back() == L'\\' ? p : std::wstring(p) + L"\\");
            if (!drive)
                error = ERROR_PATH_NOT_FOUND;
            size_t close = rest.find(L'}');
            tail = close != std::wstring_view::npos && close + 2 < rest.size();
            return drive;
        }
        if (rest.size() >= 4 && Platform::EqualIgnoreCase(rest.substr(0, 4), L"UNC\\")) {
            error = ERROR_BAD_NETPATH;
            return nullptr;
        }
        p = rest;
    }
    if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
        error = ERROR_BAD_NETPATH;
        return nullptr;
    }
    if (p.size() < 2 || !IsLetter(p[0]) || p[1] != L':') {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    const MappedDrive* drive = map.ByLetter(p[0]);
    if (!drive) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    // "C:" and "C:\" are roots. "C:\x" has four characters and "C:x" has a third that is no
    // backslash, so both carry a tail.
    tail = p.size() > 3 || (p.size() == 3 && p[2] != L'\\');
    return drive;
}

std::string NativeRoot(const MappedDrive& drive) {
    return drive.info.root.empty() ? "/" : drive.info.root;
}

// Copies text with its terminator into a caller's buffer of `size` characters.
bool CopyText(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (!buffer)
        return true;
    if (text.size() + 1 > size)
        return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// An unknown drive and a path below a root give the same answer, so the detailed error is dropped.
// The type comes from the map; whether the folder exists is not checked.
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
    auto map = Platform::CurrentDriveMap();
    DWORD error = 0;
    bool tail = false;
    const MappedDrive* drive = DriveOfRoot(*map, lpRootPathName, error, tail);
    if (!drive || tail)
        return DRIVE_NO_ROOT_DIR;
    return drive->info.type;
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
    if (!lpRootPathName)
        return GetDriveTypeW(nullptr);
    return GetDriveTypeW(Platform::Utf8ToWide(lpRootPathName).c_str());
}

DWORD WINAPI GetLogicalDrives() {
    DWORD mask = 0;
    // Bit 0 is A. With C: and E: the mask is 4 + 16 = 20.
    for (const auto& d : Platform::CurrentDriveMap()->drives)
        mask |= 1u << (d.info.letter - L'A');
    return mask;
}

// Each drive takes four characters, "C:\" and a terminator, and one more terminator ends the list.
// For two drives a buffer of 9 is needed and success returns 8, as the last terminator is counted
// only in the size asked for.
DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::wstring list;
    for (const auto& d : Platform::CurrentDriveMap()->drives) {
        list += d.info.letter;
        list += L":\\";
        list += L'\0';
    }
    // Too small a buffer gets the size it needs, terminator included.
    if (!lpBuffer || nBufferLength < list.size() + 1)
        return static_cast<DWORD>(list.size() + 1);
    std::wmemcpy(lpBuffer, list.data(), list.size());
    lpBuffer[list.size()] = L'\0';
    return static_cast<DWORD>(list.size());
}

// NULL lists the drive names, and a name such as "C:" gives its device. Both end in two
// terminators, and the returned length includes them: "\Device\HarddiskVolume1" has 23 characters
// and returns 25.
DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax) {
    auto map = Platform::CurrentDriveMap();
    std::wstring result;
    if (!lpDeviceName) {
        for (const auto& d : map->drives) {
            result += d.info.letter;
            result += L':';
            result += L'\0';
        }
    } else {
        std::wstring_view name(lpDeviceName);
        const MappedDrive* drive =
            name.size() == 2 && IsLetter(name[0]) && name[1] == L':' ? map->ByLetter(name[0]) : nullptr;
        if (!drive) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        result = drive->info.device;
        result += L'\0';
    }
    result += L'\0';
    if (!lpTargetPath || ucchMax < result.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(lpTargetPath, result.data(), result.size());
    return static_cast<DWORD>(result.size());
}

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength) {
    if (!lpszVolumeMountPoint || !lpszVolumeName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring_view point(lpszVolumeMountPoint);
    // The name must end in a slash of either kind, so "C:" is refused here although DriveOfRoot
    // would accept it.
    if (point.empty() || (point.back() != L'\\' && point.back() != L'/')) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    auto map = Platform::CurrentDriveMap();
    DWORD error = 0;
    bool tail = false;
    const MappedDrive* drive = DriveOfRoot(*map, lpszVolumeMountPoint, error, tail);
    if (!drive) {
        // A missing drive is reported as a missing file by this function; other errors pass
        // through unchanged.
        SetLastError(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
        return FALSE;
    }
    if (tail) {
        // Only drive roots are mount points here; a folder below one is not.
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    // A volume name has 49 characters, so the buffer needs room for 50.
    if (!CopyText(drive->volumeName, lpszVolumeName, cchBufferLength)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWSTR lpszVolumePathNames,
                                             DWORD cchBufferLength, PDWORD lpcchReturnLength) {
    if (!lpszVolumeName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring_view name(lpszVolumeName);
    if (name.size() < 12 || name.substr(0, 4) != L"\\\\?\\" ||
        !Platform::EqualIgnoreCase(name.substr(4, 7), L"Volume{") || name.back() != L'\\') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    auto map = Platform::CurrentDriveMap();
    const MappedDrive* drive = map->ByVolumeName(name);
    if (!drive) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::wstring list;
    list += drive->info.letter;
    list += L":\\";
    list += L'\0';
    list += L'\0';
    // Set before the buffer is judged, so a caller can ask for the size first. As a volume has one
    // letter here, the list is "D:\" and two terminators, 5 characters.
    if (lpcchReturnLength)
        *lpcchReturnLength = static_cast<DWORD>(list.size());
    if (!lpszVolumePathNames || cchBufferLength < list.size()) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::wmemcpy(lpszVolumePathNames, list.data(), list.size());
    return TRUE;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize) {
    auto map = Platform::CurrentDriveMap();
    DWORD error = 0;
    bool tail = false;
    const MappedDrive* drive = DriveOfRoot(*map, lpRootPathName, error, tail);
    if (!drive) {
        SetLastError(error);
        return FALSE;
    }
    if (tail) {
        SetLastError(ERROR_DIR_NOT_ROOT);
        return FALSE;
    }
    struct statvfs vfs;
    // Asks the native file system on each call, so a folder that vanished after the map was built
    // is noticed here.
    if (::statvfs(NativeRoot(*drive).c_str(), &vfs) != 0) {
        // A drive whose folder is absent is like a drive without its medium.
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    std::wstring fsName = Platform::Utf8ToWide(drive->info.fsType.empty() ? "unknown" : drive->info.fsType);
    // Texts are copied first, so the numeric outputs remain untouched when one doesn't fit; the
    // label may already have been written by then.
    if (!CopyText(drive->label, lpVolumeNameBuffer, nVolumeNameSize) ||
        !CopyText(fsName, lpFileSystemNameBuffer, nFileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = drive->serial;
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = vfs.f_namemax ? static_cast<DWORD>(vfs.f_namemax) : 255;
    if (lpFileSystemFlags) {
        // This set is the same for all file systems; only the read-only flag reflects the actual
        // mount.
        DWORD flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                      FILE_NAMED_STREAMS | FILE_SUPPORTS_HARD_LINKS;
        if (vfs.f_flag & ST_RDONLY)
            flags |= FILE_READ_ONLY_VOLUME;
        *lpFileSystemFlags = flags;
    }
    return TRUE;
}

BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize) {
    std::wstring root = lpRootPathName ? Platform::Utf8ToWide(lpRootPathName) : std::wstring();
    WCHAR label[MAX_PATH + 1], fsName[MAX_PATH + 1];
    // The wide call writes the numeric outputs directly, so they may be filled even if a narrow
    // text below turns out not to fit.
    if (!GetVolumeInformationW(lpRootPathName ? root.c_str() : nullptr, label, MAX_PATH + 1,
                               lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags, fsName,
                               MAX_PATH + 1)) {
        return FALSE;
    }
    auto copy = [](const WCHAR* text, LPSTR out, DWORD size) {
        if (!out)
            return true;
        std::string narrow = Platform::WideToUtf8(text);
        // The size is compared with the UTF-8 length in bytes, which for non-ASCII labels can
        // exceed the number of characters.
        if (narrow.size() + 1 > size)
            return false;
        std::memcpy(out, narrow.c_str(), narrow.size() + 1);
        return true;
    };
    if (!copy(label, lpVolumeNameBuffer, nVolumeNameSize) ||
        !copy(fsName, lpFileSystemNameBuffer, nFileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    return TRUE;
}

// Accepts any folder, not just a drive root, and measures the file system that holds it. NULL
// means the current folder.
BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    std::string native;
    if (!lpDirectoryName) {
        native = ".";
    } else if (!Platform::ToNativePath(lpDirectoryName, native)) {
        return FALSE;
    }
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return Platform::FailWithErrno(errno, native);
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    struct statvfs vfs;
    if (::statvfs(native.c_str(), &vfs) != 0)
        return Platform::FailWithErrno(errno, native);
    // Block counts are in units of f_frsize; f_bsize steps in when that is 0. The 64-bit type
    // keeps the products from being computed in a narrower one. With a unit of 4096, 1000 blocks
    // are 4096000 bytes.
    ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them,
    // so the two free figures can differ.
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = unit * vfs.f_bavail;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = unit * vfs.f_blocks;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = unit * vfs.f_bfree;
    return TRUE;
}
