// A program of the interface's kind that crashes with its crash handling in place: a write to address 0.
#include <windows.h>

#include "gui/Crash/CrashReport.h"

int main() {
    InstallCrashFilter();
    *static_cast<volatile int*>(nullptr) = 1;
    return 9;
}
