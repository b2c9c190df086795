/*
 * Decides whether an engine file or folder may be loaded: its path must resolve and the object
 * exist, and for a root process its owner and mode must pass as well.
 */
#include "engine/EngineTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include "pathmap.h"

namespace Scanwerk {

bool IsTrustedForLoading(const std::wstring& path, std::string& reason) {
    std::string native;
    if (!Platform::ToNativePath(path, native)) {
        reason = "path cannot be resolved";
        return false;
    }
    struct stat st {};
    // stat follows links, so the owner and mode checked below are the target's.
    if (stat(native.c_str(), &st) != 0) {
        reason = "cannot be examined";
        return false;
    }
    if (geteuid() != 0)
        return true;
    if (st.st_uid != 0) {
        reason = "not owned by root";
        return false;
    }
    // Mode 0775 is refused for its group write bit; 0755 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        reason = "writable by group or others";
        return false;
    }
    return true;
}

}  // namespace Scanwerk
