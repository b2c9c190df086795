// Who owns a file: what Windows answers with security descriptors, here the owner and the mode bits.
#pragma once

#include "win/base.h"

namespace Platform {

struct FileOwnership {
    bool ownedBySelf;       // the owner is the calling process's own account (root for the service)
    bool writableByOthers;  // the group or everybody else may write it
    bool isLink;            // a symbolic link (described itself, never its target)
};

// Creates a folder that only the calling process's account can enter (mode 0700). The last error is
// set as CreateDirectoryW sets it.
BOOL CreatePrivateDirectoryW(LPCWSTR path);

// Describes a file or folder without following a symbolic link; FALSE with the last error set.
BOOL GetFileOwnership(LPCWSTR path, FileOwnership* ownership);

}  // namespace Platform
