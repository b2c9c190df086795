// Run by the kernel tests inside a process namespace of their own: ends the processes that have the file
// given as the first argument loaded, and writes the answer to the file given as the second.
#include <fstream>
#include <string>

#include "qcl/StringConv.h"
#include "wardhost/kernel/Kernel.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    std::ofstream(argv[2]) << TerminateProcessesOfFile(QCL::ToWide(argv[1]));
    return 0;
}
