/*
 * Checks before start-up that the program's folder, the machine folder and the working folder can
 * each be written as a Windows path under the current drive map. The checks run in that order and
 * end at the first failure, which comes back as one line of text; an empty string means the start
 * may go on. ReportStartFailure sends such a line to stderr and the system log.
 */
#include <telvar/StartCheck.h>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/config.h"
#include "telvar/PathMap.h"

namespace Platform {
namespace {

bool OnTheMap(const std::string& native) {
    std::wstring windows;
    return ToWindowsPath(native, windows);
}

std::string Setting() {
    const Configuration& c = Config();
    return c.drivesGiven ? "TELVAR_DRIVES=\"" + c.drives + "\"" : std::string("the machine's own drive map");
}

}  // namespace

std::string CheckStartFolders() {
    std::error_code ec;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    if (ec || !OnTheMap(program))
        return "the program's folder " + program + " is outside the drive map (" + Setting() +
               "): map a drive that holds it";
    const std::string machine = RootPath("/var/lib");
    if (!OnTheMap(machine))
        return "the machine folder " + machine + " (TELVAR_ROOT) is outside the drive map (" + Setting() +
               "): map a drive that holds it";
    const std::string current = std::filesystem::current_path(ec).string();
    // The program's folder has already passed, so it can stand in for a working folder that is
    // unreadable or unmapped; only a failed chdir is reported.
    if (ec || !OnTheMap(current)) {
        if (::chdir(program.c_str()) != 0)
            return "the working folder " + current + " is outside the drive map (" + Setting() +
                   ") and the program's folder " + program + " cannot be entered";
    }
    return std::string();
}

void ReportStartFailure(const char* program, const std::string& line) {
    std::fprintf(stderr, "%s cannot start: %s\n", program, line.c_str());
    std::fflush(stderr);
    ::openlog(program, LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s cannot start: %s", program, line.c_str());
    ::closelog();
}

}  // namespace Platform
