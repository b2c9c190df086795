// Module internals that other platform areas use: built-in exports and what a module handle names.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace Platform {

// Makes `address` reachable as GetProcAddress(LoadLibrary(module), name). A module name outside the
// table of built-in system modules joins the table. Safe during static initialisation.
void RegisterBuiltinExport(const wchar_t* module, const char* name, void* address);

// A static registrar beside the function it registers, so the export exists whenever that object file
// is linked: `static Platform::CBuiltinExport s_export(L"dbghelp.dll", "MiniDumpWriteDump",
// (void*)&MiniDumpWriteDump);`
class CBuiltinExport {
public:
    CBuiltinExport(const wchar_t* module, const char* name, void* address) {
        RegisterBuiltinExport(module, name, address);
    }
};

// Native file behind a module handle (null: the executable; a built-in module: its name in the system
// folder); false when the handle names no module. For GetModuleFileName.
bool ModuleNativePath(HMODULE module, std::string& nativePath);

// The read-only bytes of a module loaded as a data file or image resource; false for other handles.
bool ModuleDataView(HMODULE module, const void*& data, size_t& size);
// The view of a data-file module that holds `address`; false when none does.
bool DataViewContaining(const void* address, const void*& data, size_t& size);

}  // namespace Platform
