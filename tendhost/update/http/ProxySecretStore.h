// Where the proxy password lives: enciphered (AES-256-GCM) under a random key of this machine, both in a
// folder that only the service's account may enter, instead of scrambled in the user's key store.
#pragma once

#include <string>

class CProxySecretStore {
public:
    // `folder` is the private folder; empty: "<common application data>\Telvar Fullguard\Private".
    explicit CProxySecretStore(std::wstring folder = std::wstring());

    bool Save(const std::string& password) const;
    // False when nothing is stored or the store cannot be trusted or read.
    bool Load(std::string& password) const;
    void Erase() const;

private:
    // Creates the folder when missing; false unless only this account owns and may change it.
    bool EnsureFolder() const;
    bool MachineKey(std::string& key) const;

    std::wstring m_folder;
};

// The text that stands for a secret in a log line.
std::string MaskSecret(const std::string& secret);
