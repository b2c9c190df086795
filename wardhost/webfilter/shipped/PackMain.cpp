// telvar-pack IN OUT: wraps a file in a package container, as the shipped data files are made.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "wardhost/common/PackageContainer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: telvar-pack <in> <out>\n";
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "telvar-pack: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The whole input is in memory before the output is opened, so truncating OUT cannot cut the
    // content short even when both arguments name one file.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << MakePackageContainer(content);
        // A failed open or write leaves the stream in a failed state, so one check after the flush
        // reports both; the exit code is then 1, against 64 for wrong arguments.
        if (!out.flush()) {
            std::cerr << "telvar-pack: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "telvar-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
