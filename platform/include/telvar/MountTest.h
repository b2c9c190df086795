// Mount namespaces for tests that change what the machine's files look like (a tmpfs drive for the real
// filter, an /etc/group with the product's groups) without touching the machine's own.
#pragma once

#include <string>

namespace MountTest {

// Moves the calling thread (and the threads and processes it starts later) into a mount namespace of its
// own, in which every mount is private. False, with the reason, when the system refuses (not root, no
// namespaces).
bool EnterOwnMountNamespace(std::string& why);
// In such a namespace: an empty tmpfs on the folder; false with the reason.
bool MountTmpfs(const std::string& folder, std::string& why);
// In such a namespace: the file `source` seen in place of `target`; false with the reason.
bool BindFile(const std::string& source, const std::string& target, std::string& why);
// Detaches what is mounted on the path, at once even when it is busy.
void Unmount(const std::string& path);

}  // namespace MountTest
