/*
 * Checks the autorun wrapper from end to end: the registry policy it saves, blocks and restores,
 * and the path of a device from its arrival record to the user's answer. A mode set through the
 * settings decides whether the policy is blocked and whether arrivals count. An accepted arrival
 * is inspected on a device thread, queued, fetched once with Next() and then answered by its
 * device id, which either requests a scan, cleans the drive or just forgets the device.
 * DeviceFixture plays the drives as temporary folders, while LoopDevice repeats the path with a
 * real file system on a loop device. Tests must call WaitForDeviceThreads() between an arrival
 * event and Next(), or the entry may not be queued yet.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <telvar/DeviceWatch.h>
#include <telvar/SystemTest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFolders.h"
#include "TempFolder.h"
#include "TestSamples.h"
#include "wardhost/Autorun/DevNotifyWrapper.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/settings/Settings.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const wchar_t kCancel[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\Files";
const wchar_t kIniMapping[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf";
// The wrapper keeps the user's earlier values here, each under a value name that spells out the
// full "HKLM\..." path it came from. The key exists only while a saved state is held, so the tests
// use its presence as the sign of one.
const wchar_t kSaved[] = L"Software\\Telvar Fullguard\\Autorun";

// Creates the key when it is missing, so a test can plant values in an empty registry. The handle
// is closed whether or not the write succeeds, and the first failing status is returned.
LSTATUS SetValue(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(handle);
    return status;
}
void SetDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    ASSERT_EQ(SetValue(key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}
// The byte count includes the terminating null, as REG_SZ data requires: "abc" is written as four
// characters.
void SetText(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(
        SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}
// "absent", "dword:N" or "sz:text".
std::wstring ValueOf(const wchar_t* key, const wchar_t* name) {
    BYTE data[512] = {};
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return L"absent";
    if (type == REG_DWORD)
        return L"dword:" + std::to_wstring(*reinterpret_cast<DWORD*>(data));
    return L"sz:" + std::wstring(reinterpret_cast<wchar_t*>(data));
}
bool KeyExists(const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// The interface path SetupDi lists for the volume mounted at root.
std::wstring InterfaceOf(const std::wstring& root) {
    const GUID volumes = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    WCHAR wanted[64] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), wanted, 64))
        return {};
    HDEVINFO set = SetupDiGetClassDevsW(&volumes, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    std::wstring found;
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &volumes, i, &item); ++i) {
        DWORD required = 0;
        // The first call is meant to fail: it only reports how many bytes the detail record needs
        // for its variable-length path.
        SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &required, nullptr);
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize holds the size of the fixed structure, not of the allocated buffer; SetupDi
        // rejects the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required, nullptr, nullptr))
            break;
        WCHAR volume[64] = {};
        // GetVolumeNameForVolumeMountPointW accepts only paths that end in a backslash, and
        // interface paths come without one.
        std::wstring asRoot = std::wstring(detail->DevicePath) + L"\\";
        if (GetVolumeNameForVolumeMountPointW(asRoot.c_str(), volume, 64) && std::wstring(volume) == wanted)
            found = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Builds an arrival record as the service control handler would receive it. The name is stored
// inline after the fixed fields, so the size runs from dbcc_name's offset plus the text and its
// null. DWORD storage gives the record its alignment and is rounded up: with an offset of 28 and
// two-byte characters, a 10-character name takes 28 + 22 = 50 bytes, hence 13 DWORDs. dbcc_size
// keeps the exact 50. The returned vector owns the record and must outlive its use.
std::vector<DWORD> Broadcast(const std::wstring& name) {
    size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
    std::vector<DWORD> storage((bytes + 3) / 4);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(bytes);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::wmemcpy(record->dbcc_name, name.c_str(), name.size() + 1);
    return storage;
}

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override { UseDrives(";E=" + m_temp.Make("e").string() + ":removable"); }
    // Lays out the drive map, then builds the engine and settings on drive C. It must run before
    // the first Wrapper() call, because the wrapper is constructed from the m_core and m_settings
    // of that moment. LoopDevice calls it with an empty argument to have the fixed drive alone.
    void UseDrives(const std::string& more) {
        TestSupport::SetDriveMap("C=" + m_temp.Make("c").string() + ":fixed" + more);
        fs::current_path(m_temp.Path() / "c");
        m_core = std::make_shared<AvCore::CAvCore>(
            TestSupport::WinPath(EngineFolders::InstallEngine(m_temp, "c/Bases")), 1);
        m_settings = std::make_shared<CSettings>(L"C:\\settings.db");
    }
    // The wrapper goes before the settings and the engine it works with. The current directory is
    // moved out of the temporary folder, which is about to be removed, and the drive map is
    // cleared so that the next test starts without these letters.
    void TearDown() override {
        m_wrapper.reset();
        m_settings.reset();
        m_core.reset();
        fs::current_path(TestSupport::ProcessTempDir());
        TestSupport::SetDriveMap("");
    }
    // Built on first use, so a test can plant registry values or choose a mode before the
    // constructor applies the policy. The slot records each root asked for and returns 42, which
    // lets tests tell a scan answer from the 0 of every other answer.
    DevNotifyWrapper& Wrapper() {
        if (!m_wrapper) {
            m_wrapper = std::make_unique<DevNotifyWrapper>(m_core, m_settings);
            m_scan = m_wrapper->ScanRequested.connect([this](const std::wstring& root) {
                m_scannedRoots.push_back(root);
                return int64_t{42};  // the kernel answers with its new task's id
            });
        }
        return *m_wrapper;
    }
    // The tests read the registry right after this call without waiting, so a live wrapper has to
    // apply the new mode before SetOptionText returns.
    void SetMode(int mode) {
        m_settings->SetOptionText(QarvinAV::OptionRemovableDevicePolicy, std::to_wstring(mode));
    }
    // Takes the next queued device. With an empty queue the info keeps an empty deviceName, which
    // is how tests recognise that nothing was waiting.
    QarvinAV::DevChangeInfo Next() {
        QarvinAV::DevChangeInfo info;
        Wrapper().GetDeviceListChanged(info);
        return info;
    }

    TestSupport::TempFolder m_temp;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CSettings> m_settings;
    std::unique_ptr<DevNotifyWrapper> m_wrapper;
    // Disconnects the slot when destroyed; the slot captures this fixture.
    boost::signals2::scoped_connection m_scan;
    std::vector<std::wstring> m_scannedRoots;
};

TEST(DeviceId, IsTheCrcOfTotalAndFreeBytes) {
    // The cast is needed because the id is signed and 0xF899E94D lies above the largest int32_t.
    // The swapped sizes below show that the order of total and free counts.
    EXPECT_EQ(static_cast<uint32_t>(DeviceIdFromSizes(0x800000, 0x7F0000)), 0xF899E94Du);
    EXPECT_EQ(DeviceIdFromSizes(0, 0), 0);
    EXPECT_NE(DeviceIdFromSizes(0x800000, 0x7F0000), DeviceIdFromSizes(0x7F0000, 0x800000));
}

TEST_F(DeviceFixture, ThePolicyIsSavedOnceBlockedAndRestoredWithTheUsersValues) {
    // 0x91 is 145, the number looked for later in the saved and the restored state. All three keys
    // are planted because the wrapper does not create missing ones; "other" exists just to bring
    // the mapping key into being.
    SetDword(kExplorer, L"NoDriveTypeAutoRun", 0x91);
    SetText(kCancel, L"*.*", L"user's own");
    SetText(kIniMapping, L"other", L"");

    Wrapper();  // option 505 is 1 by default: save, then block
    EXPECT_EQ(Wrapper().GetAutorunMode(), 1);
    // 255 is 0xFF, every drive-type bit. 1073741823 is 0x3FFFFFFF, the low 30 bits, which covers
    // one bit for each of the 26 drive letters.
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveTypeAutoRun"), L"dword:255");
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveAutoRun"), L"dword:1073741823");
    EXPECT_EQ(ValueOf(kCancel, L"*.*"), L"sz:");
    // In an ini mapping "@SYS:" points below HKLM\Software, so reads of Autorun.inf are sent to a
    // key of that name instead of the file.
    EXPECT_EQ(ValueOf(kIniMapping, L"@"), L"sz:@SYS:DoesNotExist");
    EXPECT_EQ(
        ValueOf(
            kSaved,
            L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\NoDriveTypeAutoRun"),
        L"dword:145");

    // A second block keeps the first saved state.
    SetMode(2);
    // Saving again here would store the blocked 255 as the user's own value, and the restore would
    // then never bring back 145.
    EXPECT_EQ(
        ValueOf(
            kSaved,
            L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\NoDriveTypeAutoRun"),
        L"dword:145");

    // Mode 9 restores: values that existed get their old data back, values that were absent are
    // deleted rather than zeroed, and the saved key is removed so that a later block saves afresh.
    SetMode(9);
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveTypeAutoRun"), L"dword:145");
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveAutoRun"), L"absent");
    EXPECT_EQ(ValueOf(kCancel, L"*.*"), L"sz:user's own");
    EXPECT_EQ(ValueOf(kIniMapping, L"@"), L"absent");
    EXPECT_FALSE(KeyExists(kSaved));

    // Back to 1: the state of now is saved again before the block.
    SetDword(kExplorer, L"NoDriveAutoRun", 4);
    SetMode(1);
    // The 4 was written after the restore, so finding it here proves that the second save reads
    // the current registry and does not reuse the first state.
    EXPECT_EQ(
        ValueOf(kSaved,
                L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\NoDriveAutoRun"),
        L"dword:4");
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveAutoRun"), L"dword:1073741823");

    // Another value leaves the policy as it is.
    SetMode(5);
    EXPECT_EQ(ValueOf(kExplorer, L"NoDriveAutoRun"), L"dword:1073741823");
    EXPECT_TRUE(KeyExists(kSaved));
}

// Nothing is planted in the Explorer key, so the block has to leave it missing. The saved key is
// still created, which marks the policy as blocked.
TEST_F(DeviceFixture, AKeyThatIsMissingIsNotCreated) {
    Wrapper();
    EXPECT_FALSE(KeyExists(kExplorer));
    EXPECT_TRUE(KeyExists(kSaved));
}

TEST_F(DeviceFixture, AnArrivalIsInspectedQueuedOnceAndAnswered) {
    m_temp.WriteFile("e/Autorun.inf", "[autorun]\r\nopen=setup.exe /auto\r\n");
    m_temp.WriteFile("e/setup.exe", EngineSamples::Eicar());
    std::wstring name = InterfaceOf(L"E:\\");
    ASSERT_FALSE(name.empty());
    std::vector<DWORD> record = Broadcast(name);

    // Removals, other controls and other records are not arrivals.
    EXPECT_FALSE(
        Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, record.data()));
    // OnDeviceEvent returns false for accepted arrivals as well, so the result tells nothing; only
    // the count of queued entries below shows which events were taken.
    EXPECT_FALSE(Wrapper().OnDeviceEvent(SERVICE_CONTROL_INTERROGATE, DBT_DEVICEARRIVAL, record.data()));
    // The same stick twice before the interface asks: one entry.
    EXPECT_FALSE(Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, record.data()));
    EXPECT_FALSE(Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, record.data()));
    // Inspection runs on threads of its own; without this wait Next() could find the queue still
    // empty.
    Wrapper().WaitForDeviceThreads();

    QarvinAV::DevChangeInfo info = Next();
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"E:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    ULARGE_INTEGER available{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"E:\\", &available, &total, nullptr));
    EXPECT_EQ(info.deviceId, static_cast<int32_t>(serial));
    EXPECT_EQ(info.deviceName, L"E:\\");
    // Sizes are reported in whole MiB: 8388608 bytes shifted right by 20 give 8.
    EXPECT_EQ(info.size, static_cast<int32_t>(total.QuadPart >> 20));
    // E: is a folder on the machine's own disk, whose free space can change between the inspection
    // and this reading, hence the tolerance of 64 MiB.
    EXPECT_NEAR(info.available, static_cast<double>(available.QuadPart >> 20), 64);
    EXPECT_EQ(info.statusMode, 2);
    EXPECT_FALSE(info.alertStr.empty());
    EXPECT_EQ(Next().deviceName, L"") << "one entry for the two arrivals";

    // The return value is the scan slot's 42, passed back through the wrapper. The second answer
    // with the same id returns 0 and must not reach the slot again.
    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, QarvinAV::DevRuleScan), 42);
    EXPECT_EQ(m_scannedRoots, std::vector<std::wstring>{L"E:\\"});
    // Answered once: the device is forgotten.
    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, QarvinAV::DevRuleScan), 0);
    EXPECT_EQ(m_scannedRoots.size(), 1u);
}

// Status 0 means no Autorun.inf, 1 an Autorun.inf whose commands raise no detection, and 2, seen
// in the arrival tests, a command that leads to a detected file. For status 1 the alert text
// carries the full path of the "open" command only; "shellexecute" leaves it empty.
TEST_F(DeviceFixture, StatusFollowsTheAutorunCheckAndRulesActOnTheDrive) {
    struct Case {
        const char* what;
        const char* inf;  // null: no Autorun.inf
        int statusMode;
        std::wstring alert;
    };
    const Case cases[] = {
        {"no file", nullptr, 0, L""},
        {"no entries", "[autorun]\r\n", 1, L""},
        {"no commands", "icon=a.ico\r\n", 1, L""},
        {"clean command", "open=tool.exe\r\n", 1, L"E:\\tool.exe"},
        {"clean command without open", "shellexecute=tool.exe\r\n", 1, L""},
    };
    m_temp.WriteFile("e/tool.exe", "harmless");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case; fs::remove simply returns false when there is
        // none, as on the first pass.
        fs::remove(m_temp.Path() / "e/Autorun.inf");
        if (c.inf)
            m_temp.WriteFile("e/Autorun.inf", c.inf);
        // InspectDevice does its work on the calling thread, so Next() can follow without a wait.
        Wrapper().InspectDevice(L"E:\\");
        QarvinAV::DevChangeInfo info = Next();
        EXPECT_EQ(info.statusMode, c.statusMode);
        EXPECT_EQ(info.alertStr, c.alert);
        // Rule 3 only forgets the device; the drive stays as it is.
        EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, static_cast<QarvinAV::DevChangeRule>(3)),
                  0);
        EXPECT_EQ(fs::exists(m_temp.Path() / "e/Autorun.inf"), c.inf != nullptr);
    }
    EXPECT_TRUE(m_scannedRoots.empty());

    m_temp.WriteFile("e/Autorun.inf", "open=setup.exe\r\n");
    m_temp.WriteFile("e/setup.exe", EngineSamples::Eicar());
    Wrapper().InspectDevice(L"E:\\");
    QarvinAV::DevChangeInfo info = Next();
    // Cleaning removes Autorun.inf and the detected program it starts, leaves the unrelated
    // tool.exe, and returns 0 because no scan task is created.
    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, QarvinAV::DevRuleCleanAutorun), 0);
    EXPECT_FALSE(fs::exists(m_temp.Path() / "e/Autorun.inf"));
    EXPECT_FALSE(fs::exists(m_temp.Path() / "e/setup.exe"));
    EXPECT_TRUE(fs::exists(m_temp.Path() / "e/tool.exe"));
    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(1234, QarvinAV::DevRuleScan), 0) << "never handed out";
}

TEST_F(DeviceFixture, ModesOtherThanOneAndTwoIgnoreArrivals) {
    std::vector<DWORD> record = Broadcast(InterfaceOf(L"E:\\"));
    // Mode 0 is set before the wrapper exists and the others on a live one, so both ways of
    // learning the mode are covered. The mode 2 arrival after the loop uses the same record and is
    // queued, which shows that the silence came from the mode and not from a bad record.
    for (int mode : {0, 9, 5}) {
        SCOPED_TRACE(mode);
        SetMode(mode);
        Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, record.data());
        Wrapper().WaitForDeviceThreads();
        EXPECT_EQ(Next().deviceName, L"");
    }
    SetMode(2);
    Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, record.data());
    Wrapper().WaitForDeviceThreads();
    EXPECT_EQ(Next().deviceName, L"E:\\");
}

// A loop-mounted image arriving in a mount namespace of the test's own, under a drive map that names only
// the fixed drive: the platform's device watch reports it to the watcher as the service's handler would.
class LoopDevice : public DeviceFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // Each step that the machine may not support skips the test instead of failing it. TearDown
    // still runs after a skip, so loop and mounted must at every point say exactly what has been
    // set up. DeviceFixture::SetUp is not called: the map must not name a removable drive of its
    // own.
    void SetUp() override {
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "needs root for a loop device and a mount namespace";
        if (!Platform::Test::EnterPrivateMountNamespace())
            GTEST_SKIP() << "no private mount namespace here";
        std::string type = GetParam();
        image = (m_temp.Path() / "stick.img").string();
        mountPoint = m_temp.Make("media/stick").string();
        // The vfat volume gets serial number zero on purpose, to force the id that is computed
        // from the sizes.
        std::string make = type == "vfat" ? "mkfs.vfat -n TVSTICK -i 00000000 " + image
                                          : "mkfs.ext4 -q -F -L TVSTICK " + image;
        if (std::system(("truncate -s 8M " + image + " && " + make + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "mkfs for " << type << " is not available";
        std::string attach =
            "losetup --find --show " + image + " > " + m_temp.Path().string() + "/loop 2>/dev/null";
        if (std::system(attach.c_str()) != 0)
            GTEST_SKIP() << "no free loop device";
        // losetup prints the device it chose; the name is read back here and stays empty if
        // attaching failed, which tells TearDown that there is nothing to detach.
        std::ifstream(m_temp.Path() / "loop") >> loop;
        // The stick's files are put on it before the watch starts: its arrival is inspected at once, on the
        // watch's thread, and must find them whenever that runs.
        if (!Platform::Test::MountDeviceVolume(loop, mountPoint, type))
            GTEST_SKIP() << "cannot mount " << type << " here (the kernel lacks it)";
        mounted = true;
        // Each temporary stream is closed at the end of its statement, so the files are complete
        // before the volume is dismounted.
        std::ofstream(mountPoint + "/Autorun.inf") << "[autorun]\r\nopen=setup.exe\r\n";
        std::ofstream(mountPoint + "/setup.exe") << EngineSamples::Eicar();
        ASSERT_TRUE(Platform::Test::DismountVolume(mountPoint, FALSE)) << GetLastError();
        mounted = false;
        UseDrives("");
        GetLogicalDrives();  // the map as it stands before the stick
        watch = std::make_unique<Telvar::DeviceWatch>(
            [this](DWORD eventType, const DEV_BROADCAST_DEVICEINTERFACE_W* record) {
                if (eventType == DBT_DEVICEARRIVAL)
                    Wrapper().OnDeviceEvent(SERVICE_CONTROL_DEVICEEVENT, eventType,
                                            const_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record));
                // The event is recorded after OnDeviceEvent has returned. A test that has seen the
                // arrival in events can therefore rely on WaitForDeviceThreads() to cover its
                // inspection.
                std::lock_guard<std::mutex> lock(eventsLock);
                events.emplace_back(eventType, record->dbcc_name);
                eventsChanged.notify_all();
            });
        // Creates the wrapper on the test's thread before the mount. Left to the callback, the
        // first Wrapper() call could run on the watch's thread while the test makes its own.
        Wrapper();
        ASSERT_TRUE(Platform::Test::MountDeviceVolume(loop, mountPoint, type)) << GetLastError();
        mounted = true;
    }
    // The watch goes first, since its callback uses the wrapper that the base TearDown destroys.
    // The volume is dismounted before losetup, because a mounted loop device stays busy.
    void TearDown() override {
        watch.reset();
        if (mounted)
            Platform::Test::DismountVolume(mountPoint, TRUE);
        if (!loop.empty())
            std::system(("losetup -d " + loop).c_str());
        DeviceFixture::TearDown();
    }
    // count is the total since the start, not the number of new events: 1 waits for the arrival, 2
    // for the removal after it. Returns false after 20 seconds. The caller must not hold
    // eventsLock.
    bool WaitForEvents(size_t count) {
        std::unique_lock<std::mutex> lock(eventsLock);
        return eventsChanged.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    }

    std::string image, mountPoint, loop;
    bool mounted = false;
    std::unique_ptr<Telvar::DeviceWatch> watch;
    std::mutex eventsLock;
    std::condition_variable eventsChanged;
    std::vector<std::pair<DWORD, std::wstring>> events;
};

TEST_P(LoopDevice, ArrivesIsInspectedAnsweredAndGoes) {
    // The stick takes the next free letter beside the given drive.
    std::wstring root = TestSupport::WinPath(mountPoint).substr(0, 3);
    EXPECT_EQ(root, L"D:\\");
    ASSERT_TRUE(WaitForEvents(1));
    Wrapper().WaitForDeviceThreads();
    {
        std::lock_guard<std::mutex> lock(eventsLock);
        EXPECT_EQ(events[0].first, static_cast<DWORD>(DBT_DEVICEARRIVAL));
        EXPECT_EQ(events[0].second, InterfaceOf(root));
    }

    QarvinAV::DevChangeInfo info = Next();
    ULARGE_INTEGER available{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr));
    // Starts at 1 so that the zero expected for vfat can only come from the call itself.
    DWORD serial = 1;
    ASSERT_TRUE(GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    if (std::string(GetParam()) == "vfat") {
        EXPECT_EQ(serial, 0u);
    }
    // A zero serial cannot tell devices apart, so the id then falls back to the checksum of total
    // and free bytes.
    int32_t id =
        serial ? static_cast<int32_t>(serial) : DeviceIdFromSizes(total.QuadPart, available.QuadPart);
    EXPECT_EQ(info.deviceId, id);
    EXPECT_EQ(info.deviceName, root);
    EXPECT_EQ(info.deviceLabel, L"TVSTICK");
    EXPECT_EQ(info.size, static_cast<int32_t>(total.QuadPart >> 20));
    // Compared exactly, unlike the folder drive: nothing else writes to this image.
    EXPECT_EQ(info.available, static_cast<int32_t>(available.QuadPart >> 20));
    EXPECT_EQ(info.statusMode, 2);
    EXPECT_FALSE(info.alertStr.empty());

    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, QarvinAV::DevRuleScan), 42);
    EXPECT_EQ(m_scannedRoots, std::vector<std::wstring>{root});

    // The scan answer made the wrapper forget the device, so it is inspected again to get an entry
    // that can be cleaned.
    Wrapper().InspectDevice(root);
    info = Next();
    EXPECT_EQ(Wrapper().SetAutorunDeviceStatus(info.deviceId, QarvinAV::DevRuleCleanAutorun), 0);
    EXPECT_FALSE(fs::exists(mountPoint + "/Autorun.inf"));
    EXPECT_FALSE(fs::exists(mountPoint + "/setup.exe"));

    ASSERT_TRUE(Platform::Test::DismountVolume(mountPoint, FALSE)) << GetLastError();
    mounted = false;
    ASSERT_TRUE(WaitForEvents(2));
    std::lock_guard<std::mutex> lock(eventsLock);
    EXPECT_EQ(events[1].first, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    // The removal must carry the same interface path as the arrival, so that a listener can match
    // the two.
    EXPECT_EQ(events[1].second, events[0].second);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoopDevice, ::testing::Values("vfat", "ext4"));

}  // namespace
