// What a service needs before it can start at all, checked before anything else runs, and the way it says
// why it cannot: these have no log of their own yet.
#pragma once

#include <string>

namespace Platform {

// Its program's folder, the machine folder and its current folder must lie on a drive of the drive map
// (TELVAR_DRIVES), or no path of theirs has a Windows form. A current folder off the map (a service
// manager starts its services in "/") is first changed to the program's folder, as Windows starts a
// service in a folder of its own. Empty when all is well; else one line that names the folder and the
// setting.
std::string CheckStartFolders();

// Writes the line to standard error and to the system log (the daemon facility), as a service's event
// log entry; `program` names the writer.
void ReportStartFailure(const char* program, const std::string& line);

}  // namespace Platform
