// Volumes as device interfaces, and device events reaching a service's handler.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace {

const GUID kVolumes = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Walks the interfaces by index until the enumeration fails, and fetches each path in two calls:
// one for the size, one to fill a buffer of that size. The failure codes are checked on the way,
// so every call to this helper is a test of the protocol too.
std::vector<std::wstring> VolumeInterfaces() {
    std::vector<std::wstring> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&kVolumes, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kVolumes, i, &item); ++i) {
        DWORD required = 0;
        // With no buffer the call has to fail, yet it still stores the number of bytes needed in
        // required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed structure, not of the buffer; the path itself runs on
        // past the structure's end into the rest of the buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // One byte less than required must still be refused, which proves that the reported size
        // is the exact minimum.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required - 1, nullptr, nullptr));
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required, nullptr, nullptr));
        paths.push_back(detail->DevicePath);
    }
    // The loop ends on any failure, so this makes sure it ended because the list ran out. It is
    // read before the list is destroyed, since a later call may change the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// Maps two drives and expects one interface for each, C before E. An interface path and its
// drive's root must lead to the same volume name, and that name must lead back to the root.
TEST(VolumeInterfaces, ListEveryDriveAndNameItsVolume) {
    TestSupport::TempFolder temp;
    TestSupport::SetDriveMap("C=" + temp.Make("c").string() + ";E=" + temp.Make("e").string() + ":removable");
    std::vector<std::wstring> paths = VolumeInterfaces();
    ASSERT_EQ(paths.size(), 2u);
    const wchar_t* roots[] = {L"C:\\", L"E:\\"};
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].rfind(L"\\\\?\\STORAGE#Volume#{", 0), 0u) << paths[i];
        WCHAR byLetter[64] = {}, byInterface[64] = {}, mountPaths[32] = {};
        DWORD length = 0;
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(roots[i], byLetter, 64));
        // The mount point call wants a trailing backslash, which the interface path lacks.
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointW((paths[i] + L"\\").c_str(), byInterface, 64));
        EXPECT_STREQ(byInterface, byLetter);
        ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(byInterface, mountPaths, 32, &length));
        // mountPaths holds a list of null-terminated strings, so this compares its first entry.
        EXPECT_STREQ(mountPaths, roots[i]);
    }
    // Only interface lists of the volume class are made.
    EXPECT_EQ(SetupDiGetClassDevsW(&kVolumes, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    // An arbitrary class GUID is no error in itself: the set it gives simply enumerates as empty.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    HDEVINFO set = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &item));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
    TestSupport::SetDriveMap("");
}

// This process plays the service that registered for device notifications; a loop volume mounted in the
// test's own mount namespace arrives and goes.
struct DeviceService {
    // The service entry points are plain functions with no object passed to them, so the state
    // they share with the test's client thread is static. lock guards running and events, and
    // changed is signalled when either is updated.
    static inline SERVICE_STATUS_HANDLE handle = nullptr;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool running = false;
    static inline std::vector<std::pair<DWORD, std::wstring>> events;
    static inline std::thread::id handlerThread;

    static void Report(DWORD state) {
        // Only stop is listed as an accepted control; device events come from the notification
        // registration instead.
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
        SetServiceStatus(handle, &status);
    }
    static DWORD WINAPI Handler(DWORD control, DWORD eventType, LPVOID data, LPVOID) {
        if (control == SERVICE_CONTROL_STOP) {
            // Reporting the stopped state is what lets the dispatcher call in the test return.
            Report(SERVICE_STOPPED);
            return NO_ERROR;
        }
        if (control == SERVICE_CONTROL_DEVICEEVENT) {
            auto* record = static_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(record->dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
            // The name is copied into a wstring here, so the recorded event does not depend on the
            // record after the handler returns.
            events.emplace_back(eventType, record->dbcc_name);
            handlerThread = std::this_thread::get_id();
            changed.notify_all();
        }
        return NO_ERROR;
    }
    // Registers the handler and the notification first and sets running last, so the client cannot
    // mount the volume before its arrival would be noticed. Returning from here does not stop the
    // service; it lives on in Handler until the stop control.
    static void WINAPI Main(DWORD, LPWSTR*) {
        handle = RegisterServiceCtrlHandlerExW(L"DevWatch", Handler, nullptr);
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = 32;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // The flag for all interface classes makes the filter's class GUID irrelevant, so it stays
        // zero.
        EXPECT_TRUE(RegisterDeviceNotificationW(
            handle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));
        Report(SERVICE_RUNNING);
        std::lock_guard<std::mutex> guard(lock);
        running = true;
        changed.notify_all();
    }
};

// The dispatcher call blocks until the service has stopped, so the test's own thread runs the
// dispatcher while a client thread mounts the volume, unmounts it and then sends the stop. The
// events are examined after both are done.
TEST(DeviceEvents, AVolumeArrivesAndGoesAtTheServiceHandler) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a loop device and a mount namespace";
    // The new namespace starts with the old one's propagation settings, so everything is made
    // private as well; otherwise the mount below could spread to the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    TestSupport::TempFolder temp;
    std::string image = (temp.Path() / "volume.img").string();
    std::string mountPoint = temp.Make("mnt").string();
    if (std::system(
            ("truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is not available";
    // losetup picks a free device and prints its name, and std::system returns only a status, so
    // the name travels through a file.
    if (std::system(("losetup --find --show " + image + " > " + temp.Path().string() + "/loop 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "no free loop device";
    std::string loop;
    std::ifstream(temp.Path() / "loop") >> loop;
    TestSupport::SetDriveMap("C=" + temp.Make("c").string());
    GetLogicalDrives();

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(manager, L"DevWatch", L"Device watch", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       L"C:\\bin\\true", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(service);
    ::setenv("TELVAR_SERVICE", "DevWatch", 1);
    bool mounted = false;
    std::thread client([&] {
        auto waitFor = [](size_t count) {
            std::unique_lock<std::mutex> guard(DeviceService::lock);
            // The predicate tests the total count, so an event that arrived before the wait began
            // is not missed. The time limit turns a lost event into a failed expectation instead
            // of a hang.
            return DeviceService::changed.wait_for(guard, std::chrono::seconds(20),
                                                   [&] { return DeviceService::events.size() >= count; });
        };
        {
            std::unique_lock<std::mutex> guard(DeviceService::lock);
            DeviceService::changed.wait(guard, [] { return DeviceService::running; });
        }
        mounted = ::mount(loop.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) == 0;
        EXPECT_TRUE(mounted);
        if (mounted) {
            // Unmounting waits for the first event, which keeps arrival and removal in a known
            // order for the checks at the end.
            EXPECT_TRUE(waitFor(1));
            EXPECT_EQ(::umount2(mountPoint.c_str(), 0), 0);
            mounted = false;
            EXPECT_TRUE(waitFor(2));
        }
        SERVICE_STATUS status{};
        // This is sent even when the mount failed, because the dispatcher on the main thread would
        // otherwise never return.
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    });
    std::thread::id dispatcherThread = std::this_thread::get_id();
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"DevWatch"), DeviceService::Main},
                                    {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table)) << GetLastError();
    client.join();
    if (mounted)
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    std::system(("losetup -d " + loop).c_str());
    ASSERT_EQ(DeviceService::events.size(), 2u);
    EXPECT_EQ(DeviceService::events[0].first, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(DeviceService::events[1].first, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    // Both events must carry the same interface path, so that a service can match a removal to the
    // earlier arrival.
    EXPECT_EQ(DeviceService::events[0].second, DeviceService::events[1].second);
    EXPECT_EQ(DeviceService::events[0].second.rfind(L"\\\\?\\STORAGE#Volume#{", 0), 0u);
    EXPECT_EQ(DeviceService::handlerThread, dispatcherThread)
        << "on the dispatcher thread, as other controls";
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    TestSupport::SetDriveMap("");
}

}  // namespace
