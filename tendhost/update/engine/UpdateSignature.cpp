// Downloaded files are applied or run only with a valid detached signature (SHA-256) by the update key that
// the key store holds; the CRC-32 of the answer only catches transfer faults.
#include <windows.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "tendhost/update/engine/UpdateSignature.h"
#include "tendhost/update/engine/UpdaterEngine.h"

namespace {

constexpr size_t kBlock = 65536;

// Returns false when opening or reading fails; after a read error the vector may hold the first
// part of the file. An empty file gives true and no bytes, so callers check for that themselves.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    unsigned char block[4096];
    DWORD read = 0;
    BOOL ok;
    while ((ok = ReadFile(file, block, sizeof(block), &read, nullptr)) && read > 0)
        bytes.insert(bytes.end(), block, block + read);
    CloseHandle(file);
    return ok != FALSE;
}

}  // namespace

// Returns an empty string for a missing key or value, another type than REG_SZ or a failed read;
// callers treat that as having no key.
std::string ReadUpdatePublicKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdateKeyStoreKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    DWORD type = 0, size = 0;
    std::string value;
    if (RegQueryValueExA(key, kUpdatePublicKeyValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        // The first query gave the size. The extra zero byte ends the text even if the registry
        // value was stored without a terminator.
        std::vector<char> buffer(size + 1, '\0');
        if (RegQueryValueExA(key, kUpdatePublicKeyValue, nullptr, &type,
                             reinterpret_cast<LPBYTE>(buffer.data()), &size) == ERROR_SUCCESS)
            value.assign(buffer.data());
    }
    RegCloseKey(key);
    return value;
}

bool VerifyFileSignature(const std::string& publicKeyPem, const std::string& path,
                         const std::vector<unsigned char>& signature, std::string& why) {
    // The memory BIO reads the caller's string in place, so publicKeyPem must stay unchanged while
    // it is in use. A failed BIO gives a null key, and one check covers both cases.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key) {
        why = "the update public key cannot be read";
        return false;
    }
    // Sharing for reading alone keeps others from writing to the file while it is hashed.
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "the file cannot be opened";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1;
    std::vector<unsigned char> block(kBlock);
    DWORD read = 0;
    while (ok && ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr) && read > 0)
        ok = EVP_DigestVerifyUpdate(context.get(), block.data(), read) == 1;
    CloseHandle(file);
    // OpenSSL returns 1 for a match; zero and negative error results both count as a mismatch, as
    // does an earlier step that cleared ok.
    if (ok && EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1)
        return true;
    why = "the signature does not match";
    return false;
}

// Checks a file already on disk against the signature lying beside it. Unlike VerifySignature it
// downloads and deletes nothing, compares no manifest and reports by its result instead of
// throwing.
bool VerifySignedLocalFile(const std::string& path, std::string& why) {
    std::string publicKey = ReadUpdatePublicKey();
    if (publicKey.empty()) {
        why = "no update public key in the key store";
        return false;
    }
    std::vector<unsigned char> signature;
    if (!ReadWholeFile(path + UpdateEngine::CUpdaterEngine::kSignatureSuffix, signature) ||
        signature.empty()) {
        why = "no signature beside it";
        return false;
    }
    return VerifyFileSignature(publicKey, path, signature, why);
}

namespace UpdateEngine {

// Fetches the signature that belongs to a downloaded file, checks it, and then compares the file
// with the manifest if one is loaded. It returns normally when all checks pass; otherwise it
// throws a return code.
void CUpdaterEngine::VerifySignature(const std::string& localPath, const InternalFileInfo& file) {
    // Ends in a throw, so no code after a call of it runs. The checks below rely on that, for
    // instance before they use the map entry.
    auto fail = [&](const std::string& why) {
        Log("Fatal error: signature check of \"" + file.name + "\" failed: " + why +
            ". Nothing is installed.");
        // A rejected file must not be taken up again by a later run.
        DeleteFileA(localPath.c_str());
        m_returnCode = UPDATER_CHECKSUM_FAILED;
        throw UPDATER_CHECKSUM_FAILED;
    };
    std::string publicKey = ReadUpdatePublicKey();
    if (publicKey.empty())
        fail("no update public key in the key store");

    InternalFileInfo signature;
    signature.name = file.name + kSignatureSuffix;
    signature.address = file.address + kSignatureSuffix;
    std::string signaturePath = localPath + kSignatureSuffix;
    // The signature's own bytes are taken out of the download count again, whether or not the
    // fetch worked.
    uint32_t counted = m_downloadedBytes;
    bool fetched = false;
    try {
        fetched = DownloadFile(signaturePath, signature);
    } catch (UpdaterReturnCodes) {
        // A failed fetch is handled below as a missing signature, so that it too deletes the file
        // and sets the checksum result.
        fetched = false;
    }
    m_downloadedBytes = counted;
    // A stop can also make the fetch fail. Testing it first reports the run as stopped and keeps
    // the downloaded file, which a failed check would delete.
    if (IsStopRequested())
        throw UPDATER_STOPPED;
    std::vector<unsigned char> bytes;
    bool readable = fetched && ReadWholeFile(signaturePath, bytes) && !bytes.empty();
    // The signature is in memory by now, so its file goes whether or not it could be read.
    DeleteFileA(signaturePath.c_str());
    if (!readable)
        fail("no signature at " + signature.address);
    std::string why;
    if (!VerifyFileSignature(publicKey, localPath, bytes, why))
        fail(why);
    Log("Signature of \"" + file.name + "\" is valid.");
    // Before a manifest is loaded the signature alone decides. Afterwards the file must also be
    // listed under its name with the same digest, and a digest that cannot be computed counts as a
    // mismatch.
    if (m_manifestLoaded) {
        // A signed file of another version is no file of this one.
        auto entry = m_manifest.files.find(file.name);
        std::string digest;
        if (entry == m_manifest.files.end())
            fail("the signed manifest does not name it");
        if (!GetFileSha256(localPath, digest) || digest != entry->second.sha256)
            fail("its SHA-256 is not the one of the signed manifest");
    }
}

}  // namespace UpdateEngine
