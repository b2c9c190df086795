/*
 * Turns a folder of bases into a tree that an update server can hand out. PublishUpdate copies the
 * files, writes the script that stages them, then signs and hashes each one while collecting the
 * manifest and the answer text. The manifest comes after that loop because it needs every digest,
 * and the answer and version come last. Each step returns an error text, empty on success, and the
 * first failure stops the run with the tree partly written.
 */
#include "publish/UpdatePublisher.h"

#include "tendhost/update/engine/UpdateManifest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace Publish {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact, which the sizes, checksums and signatures depend on. A file
// that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteAll(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

// Goes into the answer as a decimal number: a file holding "123456789" gives 3421780262.
uint32_t FileCrc32(const fs::path& file) {
    std::string data = ReadAll(file);
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The signature is raw binary, and ".sig" is added to the full name, so "a.dat" gets "a.dat.sig".
// The smart pointers release the key file, key and context on every early return.
std::string SignFile(const fs::path& file, const fs::path& privateKey) {
    std::unique_ptr<FILE, decltype(&fclose)> keyFile(fopen(privateKey.c_str(), "r"), fclose);
    if (!keyFile)
        return "cannot open the private key " + privateKey.string();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        return "cannot read the private key " + privateKey.string();
    std::string data = ReadAll(file);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The final call without a buffer only asks for the largest size a signature can have; the
    // second one below writes it.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSignUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestSignFinal(context.get(), nullptr, &length) != 1)
        return "cannot sign " + file.string();
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1)
        return "cannot sign " + file.string();
    fs::path out = file;
    out += ".sig";
    // `length` now holds the real size, which can be less than the buffer's, as with ECDSA keys.
    // Writing the whole vector would append stray bytes.
    if (!WriteAll(out, std::string(reinterpret_cast<const char*>(signature.data()), length)))
        return "cannot write " + out.string();
    return std::string();
}

// The output tree is deleted before the bases are read, so `request.bases` must not lie inside
// `request.out`.
std::string PublishUpdate(const PublishRequest& request) {
    std::error_code error;
    if (!fs::is_directory(request.bases, error))
        return "no bases folder " + request.bases.string();
    fs::path files = request.out / kFilesFolder;
    fs::remove_all(request.out, error);
    fs::create_directories(files, error);
    if (error)
        return "cannot create " + files.string() + ": " + error.message();

    std::vector<std::string> names;
    // Only regular files directly in the folder are taken; subfolders are skipped. The directory
    // order is unspecified, so the order of script and answer lines may differ between runs.
    for (const auto& entry : fs::directory_iterator(request.bases)) {
        std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "avbd.ver")
            continue;
        fs::copy_file(entry.path(), files / name, fs::copy_options::overwrite_existing, error);
        if (error)
            return "cannot copy " + name + ": " + error.message();
        names.push_back(name);
    }
    // The script stages every file in the engine's staging folder; the engine then builds the new
    // bases folder from it.
    std::string script;
    for (const std::string& name : names)
        script += "copy " + name + " %app%\r\n";
    if (!WriteAll(files / kScriptName, script))
        return "cannot write the update script";
    // The script joins the list only after its text is built, so it does not copy itself but is
    // still signed, hashed and listed like the bases.
    names.insert(names.begin(), kScriptName);

    // The signed manifest binds the version to every file's size and SHA-256.
    UpdateEngine::UpdateManifest manifest;
    manifest.version = request.version;
    std::string answer = "ReturnCode: 0\r\nProductVersion: " + request.version + "\r\n" +
                         UpdateEngine::kManifestKeyword + ": " + kBaseUrlPlaceholder + "/" + kFilesFolder +
                         "/" + UpdateEngine::kManifestName + "\r\n";
    // With the checksum example above, a nine-byte "a.dat" adds the line "File:
    // a.dat,9,3421780262,%BASE%/files/a.dat". Size and digest are taken from the copy in the tree,
    // which is the file that gets served.
    for (const std::string& name : names) {
        fs::path path = files / name;
        if (std::string failed = SignFile(path, request.privateKey); !failed.empty())
            return failed;
        std::string data = ReadAll(path);
        UpdateEngine::CSha256 digest;
        digest.Update(data.data(), data.size());
        manifest.files[name] = {static_cast<int64_t>(data.size()), digest.FinishHex()};
        answer += "File: " + name + "," + std::to_string(data.size()) + "," +
                  std::to_string(FileCrc32(path)) + "," + kBaseUrlPlaceholder + "/" + kFilesFolder + "/" +
                  name + "\r\n";
    }
    // The manifest cannot contain its own digest. It is covered by its signature and announced by
    // its own line in the answer.
    fs::path manifestPath = files / UpdateEngine::kManifestName;
    if (!WriteAll(manifestPath, UpdateEngine::FormatManifest(manifest)))
        return "cannot write the manifest";
    if (std::string failed = SignFile(manifestPath, request.privateKey); !failed.empty())
        return failed;
    // The version is written without a line end because the server compares the whole file with
    // the version in the request.
    if (!WriteAll(request.out / kAnswerFile, answer) ||
        !WriteAll(request.out / kVersionFile, request.version))
        return "cannot write the answer";
    return std::string();
}

}  // namespace Publish
