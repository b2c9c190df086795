// The update key of the key store and the check of a detached file signature (SHA-256) by it.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kUpdateKeyStoreKey = "Software\\Telvar Fullguard";
inline constexpr const char* kUpdatePublicKeyValue = "UpdatePublicKey";

// The PEM text of HKLM "Software\Telvar Fullguard" "UpdatePublicKey"; empty when it is not set.
std::string ReadUpdatePublicKey();
// True when `signature` is the key's signature of the file's bytes; else `why` says what failed.
bool VerifyFileSignature(const std::string& publicKeyPem, const std::string& path,
                         const std::vector<unsigned char>& signature, std::string& why);
// The same check for a file that is already here, with its signature in the file beside it (`path` plus the
// signature suffix): true when the update key signed it.
bool VerifySignedLocalFile(const std::string& path, std::string& why);
