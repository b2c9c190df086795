// telvar-publish <bases folder> <out folder> <version> <private key.pem>
#include <cstdio>

#include "publish/UpdatePublisher.h"

// The arguments fill PublishRequest in the order of its fields. Exit code 2 means wrong usage, 1 a
// failed publish with its reason on stderr, and 0 a complete tree.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <bases folder> <out folder> <version> <private key.pem>\n", argv[0]);
        return 2;
    }
    Publish::PublishRequest request{argv[1], argv[2], argv[3], argv[4]};
    std::string failed = Publish::PublishUpdate(request);
    if (!failed.empty()) {
        std::fprintf(stderr, "telvar-publish: %s\n", failed.c_str());
        return 1;
    }
    std::printf("published %s in %s\n", argv[3], argv[2]);
    return 0;
}
