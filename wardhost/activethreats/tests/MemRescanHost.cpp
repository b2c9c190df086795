// Maps the library named by its argument and waits to be killed: a running process with that module.
#include <windows.h>

#include <string>

#include "qcl/StringConv.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    HMODULE library = LoadLibraryW(QCL::ToWide(argv[1]).c_str());
    if (!library)
        return 3;
    Sleep(120000);
    FreeLibrary(library);
    return 0;
}
