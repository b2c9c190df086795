/*
 * Runs the Win32 loader calls on Linux against a real shared object, files mapped as plain data,
 * built-in system modules and the test program itself. The fixture makes a temp folder drive C:
 * and copies zlib into it under a Windows name; without zlib its tests are skipped, the table of
 * load failures included. The loader's table belongs to the whole process, so tests that load the
 * copy free it as often as they loaded it, and names registered by a test remain afterwards.
 */
#include <windows.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "telvar/Modules.h"
#include "testsupport/TempFolder.h"

namespace {

// A real shared object for the loader: a copy of the system's zlib under a Windows library name.
std::string ZlibPath() {
    // The folder of the library differs between systems, so the loader is asked: it opens the
    // library, and dladdr tells which file one of its functions came from.
    void* dl = ::dlopen("libz.so.1", RTLD_LAZY);
    if (!dl)
        return {};
    Dl_info info{};
    void* symbol = ::dlsym(dl, "zlibVersion");
    // Copied into a string before dlclose, because dli_fname points to memory of the loader that
    // may go with the library.
    std::string path = symbol && ::dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
    ::dlclose(dl);
    return path;
}

// The temp folder is drive C:, so the tests can name their files in Windows form.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed");
        m_zlib = ZlibPath();
        // The skip returns from SetUp, so copy_file never sees an empty path and the test body
        // does not run.
        if (m_zlib.empty())
            GTEST_SKIP() << "libz.so.1 is not installed";
        std::filesystem::copy_file(m_zlib, m_folder.Path() / "Zwerk.DLL");
    }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    TestSupport::TempFolder m_folder;
    std::string m_zlib;
};

using ZlibVersionFn = const char* (*)();

// Never called. Its address serves as a known place inside the executable and as a recognisable
// export value.
void TestAnchor() {}

}  // namespace

TEST_F(Modules, LoadsASharedObjectByWindowsPathAndReachesOnlyItsOwnExports) {
    HMODULE module = LoadLibraryW(L"C:\\Zwerk.DLL");
    ASSERT_NE(module, nullptr) << GetLastError();
    // GetModuleHandleW takes no reference, so only the two LoadLibraryW calls have to be paid back
    // below.
    EXPECT_EQ(GetModuleHandleW(L"ZWERK.dll"), module);
    EXPECT_EQ(LoadLibraryW(L"zwerk"), module);  // ".dll" appended; a loaded module is found by its name

    auto version = reinterpret_cast<ZlibVersionFn>(GetProcAddress(module, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    // Calling through the pointer shows that it really leads to zlib's function and not just to
    // some address.
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    HMODULE byAddress = nullptr;
    // The flag leaves the count alone; otherwise a third FreeLibrary would be needed.
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(version), &byAddress));
    EXPECT_EQ(byAddress, module);
    std::string native;
    ASSERT_TRUE(Platform::ModuleNativePath(module, native));
    // Compares the files themselves, so a different spelling of the same path still passes.
    EXPECT_TRUE(std::filesystem::equivalent(native, m_folder.Path() / "Zwerk.DLL"));
    WCHAR fileName[MAX_PATH];
    // The length leaves out the terminator: 3 for the drive and backslash, 5 for Zwerk, 4 for
    // .DLL.
    EXPECT_EQ(GetModuleFileNameW(module, fileName, MAX_PATH), 12u);
    EXPECT_STREQ(fileName, L"C:\\Zwerk.DLL");

    // A plain dlsym on a handle also searches the libraries it depends on and would find malloc.
    // Windows looks at the module's own exports only.
    for (const char* missing : {"NoSuchExport", "malloc" /* exported by libc, which it depends on */}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, missing), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
    }

    // Two loads, two frees; then the module is gone.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"Zwerk.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The old handle now names nothing, so it has to be recognised as stale rather than followed.
    EXPECT_EQ(GetProcAddress(module, "zlibVersion"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Modules, BareNamesAreFoundInTheCurrentFolderInAnyCase) {
    ASSERT_EQ(::chdir(m_folder.Path().c_str()), 0);
    // The file is called Zwerk.DLL, so an open that respects case would miss it.
    HMODULE module = LoadLibraryA("ZWERK.DLL");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "zlibVersion"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

// One row of the failure table. The label becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct LoadFailure {
    const char* label;
    const wchar_t* name;
    DWORD flags;
    DWORD error;
};

// GoogleTest finds this by the argument's type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.label;
}

class ModuleLoadFailures : public Modules, public ::testing::WithParamInterface<LoadFailure> {};

// Both files are written for each row, so a row only picks a name and flags.
TEST_P(ModuleLoadFailures, AnswerTheWindowsCode) {
    m_folder.WriteFile("Text.dll", "this is not a shared object\n");
    m_folder.WriteFile("Empty.dat", "");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(GetParam().name, nullptr, GetParam().flags), nullptr);
    EXPECT_EQ(GetLastError(), GetParam().error);
}

// The flags change the answer for a missing file: loaded as code it is ERROR_MOD_NOT_FOUND, as
// data ERROR_FILE_NOT_FOUND. An empty data file exists but has nothing to map, hence
// ERROR_BAD_EXE_FORMAT.
INSTANTIATE_TEST_SUITE_P(
    All, ModuleLoadFailures,
    ::testing::Values(
        LoadFailure{"MissingPath", L"C:\\Nothing\\Here.DLL", 0, ERROR_MOD_NOT_FOUND},
        LoadFailure{"MissingBareName", L"NoSuchLibrary.dll", 0, ERROR_MOD_NOT_FOUND},
        LoadFailure{"NotAnObject", L"C:\\Text.dll", 0, ERROR_BAD_EXE_FORMAT},
        LoadFailure{"MissingDataFile", L"C:\\Nothing.dat", LOAD_LIBRARY_AS_DATAFILE, ERROR_FILE_NOT_FOUND},
        LoadFailure{"EmptyDataFile", L"C:\\Empty.dat", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
        LoadFailure{"NoName", L"", 0, ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Modules, DataFilesMapTheBytesWithoutLoadingCode) {
    m_folder.WriteFile("Skin.res", "MZ resource bytes");
    HMODULE data = LoadLibraryExW(L"C:\\Skin.res", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr) << GetLastError();
    // The low two bits mark how the file was loaded: 1 for a data file, 2 for an image resource.
    // Such a handle is therefore not the plain address of the bytes; ModuleDataView gives that.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) & 3, 1u);
    const void* bytes = nullptr;
    size_t size = 0;
    ASSERT_TRUE(Platform::ModuleDataView(data, bytes, size));
    // Built with the reported size, so padding from the page mapping would make the comparison
    // fail.
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), "MZ resource bytes");
    EXPECT_EQ(GetProcAddress(data, "anything"), nullptr);

    // A shared object loaded as data is mapped too, and runs nothing.
    HMODULE image = LoadLibraryExW(L"C:\\Zwerk.DLL", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image) & 3, 2u);
    // A data load does not enter the name among the loaded modules.
    EXPECT_EQ(GetModuleHandleW(L"Zwerk.DLL"), nullptr);

    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_TRUE(FreeLibrary(image));
    SetLastError(0);
    // One load allows one free; the second finds the handle gone.
    EXPECT_FALSE(FreeLibrary(data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModulesBuiltin, SystemModulesLoadWithoutAFileAndExportWhatIsRegistered) {
    std::set<HMODULE> handles;
    for (const wchar_t* name : {L"kernel32.dll", L"advapi32.dll", L"user32.dll", L"dbghelp.dll",
                                L"msimg32.dll", L"shell32.dll", L"psapi.dll", L"uxtheme.dll"}) {
        HMODULE m = LoadLibraryW(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(GetModuleHandleW(name), m) << name;
        EXPECT_TRUE(FreeLibrary(m)) << name;
        handles.insert(m);
    }
    // Eight names must give eight different values; two modules sharing a handle would shrink the
    // set.
    EXPECT_EQ(handles.size(), 8u);
    HMODULE kernel = LoadLibraryA("KERNEL32");
    EXPECT_EQ(kernel, GetModuleHandleA("Kernel32.dll"));
    EXPECT_EQ(LoadLibraryW(L"DBGHELP.DLL"), GetModuleHandleW(L"dbghelp.dll"));

    EXPECT_EQ(GetProcAddress(kernel, "GetModuleHandleExA"), reinterpret_cast<FARPROC>(&GetModuleHandleExA));
    EXPECT_EQ(GetProcAddress(kernel, "getmodulehandleexa"), nullptr);  // export names keep their case
    // Deliberately absent, so callers take their path for systems without it.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    std::string native;
    // A built-in module still answers with a path ending in its name, though no such file was
    // loaded.
    ASSERT_TRUE(Platform::ModuleNativePath(kernel, native));
    EXPECT_EQ(std::filesystem::path(native).filename(), "kernel32.dll");
    WCHAR fileName[MAX_PATH], system[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(kernel, fileName, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(fileName), std::wstring(system) + L"\\kernel32.dll");
}

// Covers both uses: a new export in a module that exists, and an export whose module is created by
// the registration. Nothing here removes them, so the names are ones no other test looks up.
TEST(ModulesBuiltin, RegisteredExportsAndModulesJoinTheTable) {
    Platform::RegisterBuiltinExport(L"msimg32.dll", "TestOnlyBlt", reinterpret_cast<void*>(&TestAnchor));
    Platform::RegisterBuiltinExport(L"TestOnly.dll", "Anchor", reinterpret_cast<void*>(&TestAnchor));
    EXPECT_EQ(GetProcAddress(LoadLibraryW(L"MSIMG32.DLL"), "TestOnlyBlt"),
              reinterpret_cast<FARPROC>(&TestAnchor));
    HMODULE added = LoadLibraryW(L"testonly.dll");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(GetProcAddress(added, "Anchor"), reinterpret_cast<FARPROC>(&TestAnchor));
}

TEST(ModulesExecutable, NullNamesTheExecutableByItsLoadAddress) {
    Dl_info info{};
    ASSERT_TRUE(::dladdr(reinterpret_cast<void*>(&TestAnchor), &info));
    HMODULE exe = GetModuleHandleW(nullptr);
    // dladdr reports where the executable was mapped, which on Windows is exactly what its HMODULE
    // is.
    EXPECT_EQ(exe, reinterpret_cast<HMODULE>(info.dli_fbase));
    HMODULE byAddress = nullptr;
    // Without the unchanged-refcount flag this takes a reference, which the FreeLibrary below
    // gives back.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&TestAnchor), &byAddress));
    EXPECT_EQ(byAddress, exe);
    EXPECT_TRUE(FreeLibrary(exe));  // the executable stays whatever its count says

    std::string native;
    ASSERT_TRUE(Platform::ModuleNativePath(nullptr, native));
    EXPECT_EQ(native, std::filesystem::read_symlink("/proc/self/exe").string());

    SetLastError(0);
    // No module is mapped at address 0x10.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(0x10),
                                    &byAddress));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Pinning a module and leaving its count unchanged contradict each other, so the pair is
    // refused before any lookup.
    EXPECT_FALSE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &byAddress));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A made-up handle must be checked against the known modules, since reading at 0x1000 would
    // crash.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1000), "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}
