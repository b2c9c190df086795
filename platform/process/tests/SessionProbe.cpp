// A helper program of the session tests. "wait" sleeps until killed (the stand-in for a user's shell or
// interface); "write <file>" writes its user, group, groups and environment to the file and ends.
// It reports what the process really is, so it asks the system directly.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
        // Killed by its test; the bound only keeps a lost probe from living on.
        for (int turn = 0; turn < 600; ++turn)
            sleep(1);
        return 0;
    }
    if (argc < 3 || std::strcmp(argv[1], "write") != 0)
        return 2;
    FILE* out = std::fopen(argv[2], "w");
    if (!out)
        return 3;
    std::fprintf(out, "uid=%u\ngid=%u\ngroups=", static_cast<unsigned>(getuid()),
                 static_cast<unsigned>(getgid()));
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        std::fprintf(out, "%s%u", i ? "," : "", static_cast<unsigned>(groups[static_cast<size_t>(i)]));
    std::fprintf(out, "\n");
    for (char** e = environ; e && *e; ++e)
        std::fprintf(out, "env:%s\n", *e);
    return std::fclose(out) == 0 ? 0 : 4;
}
