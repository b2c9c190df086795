// fltmc load|unload <name>: loads or unloads a filter driver, which here means recording its state for
// the filter library. Exit code 0 on success, 1 for a wrong command line, 2 when the state cannot be
// written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filter/state.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "unload") != 0)) {
        std::fprintf(stderr, "usage: fltmc load|unload <name>\n");
        return 1;
    }
    const bool load = std::strcmp(argv[1], "load") == 0;
    std::string name = argv[2];
    if (!Platform::Filter::SetDriverLoaded(std::wstring(name.begin(), name.end()), load)) {
        std::fprintf(stderr, "fltmc: %s %s failed (error %lu)\n", argv[1], argv[2],
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    return 0;
}
