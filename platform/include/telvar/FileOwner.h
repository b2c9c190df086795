// Who owns a file: what Windows answers with security descriptors, here the owner and the mode bits.
#pragma once

#include "win/base.h"

#include <vector>

namespace Platform {

struct FileOwnership {
    bool ownedBySelf;       // the owner is the calling process's own account (root for the service)
    bool writableByOthers;  // the group or everybody else may write it
    bool isLink;            // a symbolic link (described itself, never its target)
    bool isFolder;          // a folder
    bool keepsEntries;      // a folder whose entries only their owners may rename or delete (sticky, as /tmp)
};

// An account as an access check sees it: what its token would carry on Windows.
struct AccountIds {
    DWORD userId = 0;
    DWORD groupId = 0;
    std::vector<DWORD> groups;  // the others it belongs to
};

// Whether the account could itself read the file, or list and enter the folder, by the mode bits (as
// AccessCheck with its token answers on Windows; root may always). With `wholePath` it must also be able
// to enter every folder above; without, only the entry itself is looked at (for a walk that checked the
// folders on its way down). A link is judged by what it leads to.
BOOL AccountMayReadW(LPCWSTR path, const AccountIds& account, BOOL wholePath);

// Creates a folder that only the calling process's account can enter (mode 0700). The last error is
// set as CreateDirectoryW sets it.
BOOL CreatePrivateDirectoryW(LPCWSTR path);

// Describes a file or folder without following a symbolic link; FALSE with the last error set.
BOOL GetFileOwnership(LPCWSTR path, FileOwnership* ownership);

// Gives a file or folder to another account (user and group ids), a symbolic link itself rather than
// its target: what taking or granting ownership through a security descriptor does on Windows. Needs
// root; others get ERROR_ACCESS_DENIED.
BOOL SetFileOwnerAccount(LPCWSTR path, DWORD userId, DWORD groupId);

// Gives a file or folder (a link itself, not its target) to the named group, its owner unchanged, as a
// group granted access through a security descriptor. ERROR_NONE_MAPPED when no such group exists; a
// caller that is neither root nor in the group gets ERROR_ACCESS_DENIED.
BOOL SetFileGroupByNameW(LPCWSTR path, LPCWSTR group);

// Lets only the file's owner at it (0600), or, with `readers`, also that group read it (0640, the file
// given to the group when the caller may; a group that does not exist leaves 0600): what a security
// descriptor with only those entries does on Windows. Works on the open handle, no path is looked up.
BOOL SetFilePrivateByHandle(HANDLE file, LPCWSTR readers);

// Makes a file undeletable and unchangeable, even for root, as a file in use resists deletion on
// Windows (the file system's immutable flag). Needs root and a file system that keeps the flag
// (ERROR_NOT_SUPPORTED otherwise).
BOOL SetFileUndeletable(LPCWSTR path, BOOL undeletable);

}  // namespace Platform
