/*
 * Produces test certificates and signed files by running command-line programs, and stores trusted
 * root text in the registry. MakeCodeSigningCertificates writes keys and certificates into a
 * folder, and the paths it returns are what SignPeFile passes on to the signing program. Trust is
 * a separate step: nothing is written to the registry until a caller hands the PEM text to
 * SetTrustedRoots. A program that exits with a nonzero code is recorded as a test failure and does
 * not throw.
 */
#include "CodeSigning.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "Program.h"
#include "TempFolder.h"

namespace TestSupport {

namespace {

// The programs are native ones: they take native paths.
std::wstring Quoted(const std::filesystem::path& path) {
    return L"\"" + path.wstring() + L"\"";
}

// EXPECT_EQ records the failure and lets execution continue, so the result is also returned for
// callers that pass it on.
bool Run(const char* program, const std::wstring& arguments) {
    ProgramResult result = RunProgram(std::filesystem::path("/usr/bin") / program, arguments);
    EXPECT_EQ(result.exitCode, 0u) << program << ": " << result.output;
    return result.exitCode == 0;
}

// Turns each char into one wchar_t without decoding, so the text has to be ASCII.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

CodeSigningCertificates MakeCodeSigningCertificates(const std::filesystem::path& folder,
                                                    const std::string& signer) {
    std::filesystem::create_directories(folder);
    CodeSigningCertificates out;
    out.rootCertificate = folder / "root.pem";
    out.signerCertificate = folder / "signer.pem";
    out.signerKey = folder / "signer.key";
    const std::filesystem::path rootKey = folder / "root.key";
    const std::filesystem::path request = folder / "signer.csr";
    const std::filesystem::path extensions = folder / "signer.ext";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // openssl reads the file.
    std::ofstream(extensions)
        << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n";
    // The -nodes option leaves the key unencrypted, so no step stops to ask for a passphrase.
    Run("openssl", L"req -x509 -newkey rsa:2048 -nodes -days 30 -subj \"/CN=" + Wide(signer) +
                       L" Test Root\" -keyout " + Quoted(rootKey) + L" -out " + Quoted(out.rootCertificate) +
                       L" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    Run("openssl", L"req -newkey rsa:2048 -nodes -subj \"/CN=" + Wide(signer) +
                       L"/O=Telvar Tests\" -keyout " + Quoted(out.signerKey) + L" -out " + Quoted(request));
    // The extensions come from the file written above, since the request carries none of them. A
    // serial given directly spares openssl a serial file.
    Run("openssl", L"x509 -req -days 30 -in " + Quoted(request) + L" -CA " + Quoted(out.rootCertificate) +
                       L" -CAkey " + Quoted(rootKey) + L" -set_serial 4660 -extfile " + Quoted(extensions) +
                       L" -out " + Quoted(out.signerCertificate));
    out.rootPem = ReadFile(out.rootCertificate);
    return out;
}

bool SignPeFile(const CodeSigningCertificates& certificates, const std::filesystem::path& input,
                const std::filesystem::path& output) {
    std::filesystem::create_directories(output.parent_path());
    return Run("osslsigncode", L"sign -h sha256 -certs " + Quoted(certificates.signerCertificate) +
                                   L" -key " + Quoted(certificates.signerKey) + L" -in " + Quoted(input) +
                                   L" -out " + Quoted(output));
}

void SetTrustedRoots(const std::string& pem) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring text(pem.begin(), pem.end());
    // REG_SZ data is measured in bytes and includes the terminating null: with a two-byte wchar_t,
    // 10 characters are stored as (10 + 1) * 2 = 22 bytes.
    ASSERT_EQ(RegSetValueExW(key, L"TrustedRoots", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace TestSupport
