/*
 * Seals the proxy password with AES-256-GCM into proxy.dat and keeps the 32-byte key beside it in
 * machine.key. Save checks the folder, obtains the key, seals the text and writes it; Load checks
 * the folder, reads the sealed bytes, obtains the key and opens them. Both chains stop at the
 * first step that fails and return false. The object holds nothing but the folder path, so each
 * call works from the files on disk.
 */
#include "tendhost/update/http/ProxySecretStore.h"

#include <windows.h>
#include <shlobj.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "tendhost/common/Folders.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kMagic[] = "TPX1";
// The array above has five bytes with its terminating zero; only these four go into the file.
constexpr size_t kMagicSize = 4;

bool ReadWhole(const std::wstring& path, std::string& data) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(file, nullptr);
    // The largest accepted file is 65535 bytes. A failed size query is refused here too, before
    // any memory is taken.
    bool ok = size != INVALID_FILE_SIZE && size < 65536;
    if (ok) {
        data.assign(size, '\0');
        DWORD read = 0;
        // An empty file is a success with empty data. A short read fails, but data has already
        // been resized, so callers must not use it after false.
        ok = size == 0 || (ReadFile(file, data.data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWhole(const std::wstring& path, const std::string& data) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
              written == data.size();
    // The flush stands first in the expression so that it runs even after a failed write; either
    // failure makes the result false.
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool Seal(const std::string& key, const std::string& clear, std::string& sealed) {
    unsigned char iv[kIvSize], tag[kTagSize];
    // GCM must never see the same IV twice under one key, so each call draws a new one. Saving the
    // same password twice therefore gives different files.
    if (RAND_bytes(iv, sizeof(iv)) != 1)
        return false;
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM output is as long as its input; the spare bytes keep the buffer non-empty for an empty
    // password.
    std::vector<unsigned char> out(clear.size() + kTagSize);
    int length = 0, final = 0;
    // No IV length is set, because OpenSSL's default for GCM is the 12 bytes of kIvSize. The tag
    // can be fetched only after the final step.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &length,
                          reinterpret_cast<const unsigned char*>(clear.data()),
                          static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + length, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return false;
    // Layout: 4 bytes of magic, 12 of IV, 16 of tag, then the ciphertext. An 8-byte password gives
    // a 40-byte file. Open cuts the data at the same offsets.
    sealed.assign(kMagic, kMagicSize);
    sealed.append(reinterpret_cast<const char*>(iv), kIvSize);
    sealed.append(reinterpret_cast<const char*>(tag), kTagSize);
    sealed.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length + final));
    return true;
}

bool Open(const std::string& key, const std::string& sealed, std::string& clear) {
    // Anything under 32 bytes cannot hold the three fixed parts, and the offsets below rely on
    // that. Exactly 32 bytes means an empty body.
    if (sealed.size() < kMagicSize + kIvSize + kTagSize || sealed.compare(0, kMagicSize, kMagic) != 0)
        return false;
    const auto* iv = reinterpret_cast<const unsigned char*>(sealed.data() + kMagicSize);
    std::string tag = sealed.substr(kMagicSize + kIvSize, kTagSize);
    std::string body = sealed.substr(kMagicSize + kIvSize + kTagSize);
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<unsigned char> out(body.size() + 1);
    int length = 0, final = 0;
    // The update step yields text that is not yet authenticated; the final step compares the tag,
    // which must be set before it. The caller's string is assigned only after that, so a wrong key
    // or a changed file leaves it untouched.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &length,
                          reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + length, &final) != 1)
        return false;
    clear.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length + final));
    return true;
}

}  // namespace

CProxySecretStore::CProxySecretStore(std::wstring folder) : m_folder(std::move(folder)) {
    if (m_folder.empty()) {
        wchar_t common[MAX_PATH] = {};
        // If the lookup fails, the folder stays empty, and Erase then does nothing.
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)))
            m_folder = std::wstring(common) + L"\\Telvar Fullguard\\Private";
    }
}

bool CProxySecretStore::EnsureFolder() const {
    return EnsurePrivateFolder(m_folder);
}

bool CProxySecretStore::MachineKey(std::string& key) const {
    std::wstring path = m_folder + L"\\machine.key";
    // A key of any other length counts as absent and is replaced. Data sealed under the former key
    // then no longer opens.
    if (ReadWhole(path, key) && key.size() == kKeySize)
        return true;
    unsigned char fresh[kKeySize];
    if (RAND_bytes(fresh, sizeof(fresh)) != 1)
        return false;
    key.assign(reinterpret_cast<const char*>(fresh), kKeySize);
    return WriteWhole(path, key);
}

bool CProxySecretStore::Save(const std::string& password) const {
    std::string key, sealed;
    // The folder comes first because MachineKey may have to write a new key into it.
    return EnsureFolder() && MachineKey(key) && Seal(key, password, sealed) &&
           WriteWhole(m_folder + L"\\proxy.dat", sealed);
}

bool CProxySecretStore::Load(std::string& password) const {
    std::string key, sealed;
    // The sealed file is read before the key is asked for, so loading from an empty store does not
    // create a key.
    return EnsureFolder() && ReadWhole(m_folder + L"\\proxy.dat", sealed) && MachineKey(key) &&
           Open(key, sealed, password);
}

void CProxySecretStore::Erase() const {
    // The key file stays, and the next Save uses it again.
    if (!m_folder.empty())
        DeleteFileW((m_folder + L"\\proxy.dat").c_str());
}

std::string MaskSecret(const std::string& secret) {
    // The mask has a fixed length and so does not reveal the secret's; an empty secret stays
    // visibly empty.
    return secret.empty() ? std::string() : "********";
}
