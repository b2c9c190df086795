/*
 * Checks which files WinVerifyTrust accepts and whether a signer's name can be read apart from
 * that verdict. SetUp makes certificates plus an unsigned and a signed image in a temporary
 * folder; the tests then pass such paths to Verify for the trust code and to EmbeddedSigner for
 * the name. The trusted roots are state outside the fixture, so a test calls SetTrustedRoots
 * before it expects a generated image to pass. The package test works on an installed system
 * program instead and is skipped where the package database is absent.
 */
#include <windows.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CodeSigning.h"
#include "PeImage.h"
#include "TempFolder.h"

using namespace TestSupport;

namespace {

// Without keep the check uses the ignore action and leaves no state to close. With keep it uses
// the verify action and copies the structure out, so hWVTStateData reaches the caller, who must
// end it with a close call.
LONG Verify(const std::wstring& path, WINTRUST_DATA* keep = nullptr) {
    WINTRUST_FILE_INFO file{sizeof(file), path.c_str(), nullptr, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = keep ? WTD_STATEACTION_VERIFY : WTD_STATEACTION_IGNORE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    if (keep)
        *keep = data;
    return result;
}

// The subject's simple name through the embedded signature's signer record, as the firewall reads it; empty
// when the query fails, "?" when the certificate is not in the message's store.
std::wstring EmbeddedSigner(const std::wstring& path) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    // The content flag admits only a PKCS #7 signature embedded in an image, so an unsigned file
    // fails here. No trust decision is involved.
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                          nullptr))
        return L"";
    DWORD size = 0;
    // The first call asks only for the size; the second fills the buffer.
    EXPECT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    std::string buffer(size, '\0');
    EXPECT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size));
    // The issuer and serial blobs point into buffer, which therefore has to outlive the
    // certificate search.
    auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
    // CERT_FIND_SUBJECT_CERT matches on issuer and serial number, so the other fields can stay
    // zero.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    std::wstring name = L"?";
    if (PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
        // The length includes the terminating null: an 18-character name gives 19. Assigning
        // through c_str() below drops that null, which would otherwise make the comparison with a
        // literal fail.
        DWORD length = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::wstring text(length, L'\0');
        CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), length);
        name = text.c_str();
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    CryptMsgClose(message);
    return name;
}

class Authenticode : public ::testing::Test {
protected:
    void SetUp() override {
        m_certificates = MakeCodeSigningCertificates(m_temp.Path() / "certs", "Telvar Test Signer");
        m_unsigned = m_temp.WriteFile("unsigned.exe", MakePeImage({}));
        m_signed = m_temp.Path() / "signed.exe";
        // A fatal failure here keeps the test body from running without a signed file.
        ASSERT_TRUE(SignPeFile(m_certificates, m_unsigned, m_signed));
    }

    TempFolder m_temp;
    CodeSigningCertificates m_certificates;
    std::filesystem::path m_unsigned, m_signed;
};

}  // namespace

TEST_F(Authenticode, ASignedImageIsTrustedOnlyOnceItsRootIs) {
    EXPECT_EQ(Verify(WinPath(m_signed)), CERT_E_UNTRUSTEDROOT)
        << "the system store does not know the test root";
    SetTrustedRoots(m_certificates.rootPem);
    EXPECT_EQ(Verify(WinPath(m_signed)), 0);
    EXPECT_EQ(EmbeddedSigner(WinPath(m_signed)), L"Telvar Test Signer");

    // A setting that names a PEM file serves as well.
    std::wstring file = WinPath(m_certificates.rootCertificate);
    // Each wide character is narrowed to one char, which keeps the path intact as long as it is
    // ASCII.
    SetTrustedRoots(std::string(file.begin(), file.end()));
    EXPECT_EQ(Verify(WinPath(m_signed)), 0);
}

TEST_F(Authenticode, UnsignedChangedAndMissingFilesAreNotTrusted) {
    SetTrustedRoots(m_certificates.rootPem);
    EXPECT_EQ(Verify(WinPath(m_unsigned)), TRUST_E_NOSIGNATURE);
    EXPECT_EQ(EmbeddedSigner(WinPath(m_unsigned)), L"");

    // One byte of the image changed after signing.
    std::string bytes = ReadFile(m_signed);
    // XOR with a nonzero value changes the byte whatever it held, so the signed digest can no
    // longer match. The signature itself is untouched, which is why the name is still found below.
    bytes[0x200] ^= 0x5A;
    std::filesystem::path changed = m_temp.WriteFile("changed.exe", bytes);
    EXPECT_EQ(Verify(WinPath(changed)), TRUST_E_BAD_DIGEST);
    EXPECT_EQ(EmbeddedSigner(WinPath(changed)), L"Telvar Test Signer") << "the signer can still be read";

    // A missing file and a text file give the same code as an unsigned image.
    EXPECT_EQ(Verify(WinPath(m_temp.Path() / "missing.exe")), TRUST_E_NOSIGNATURE);
    EXPECT_EQ(Verify(WinPath(m_temp.WriteFile("notes.txt", "not an image"))), TRUST_E_NOSIGNATURE);
}

TEST_F(Authenticode, TheVerificationStateGivesTheSignerCertificateUntilClosed) {
    SetTrustedRoots(m_certificates.rootPem);
    WINTRUST_DATA state{};
    ASSERT_EQ(Verify(WinPath(m_signed), &state), 0);
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state.hWVTStateData);
    ASSERT_NE(provider, nullptr);
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    ASSERT_NE(signer, nullptr);
    // Index 0 is the one signer of this image; asking for a second must give null.
    EXPECT_EQ(WTHelperGetProvSignerFromChain(provider, 1, FALSE, 0), nullptr);
    // Certificate 0 of the chain is the signer's own, with its issuers after it.
    CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
    ASSERT_NE(cert, nullptr);
    DWORD typeX500 = CERT_X500_NAME_STR;
    wchar_t name[256] = {};
    // The count includes the null, so 1 would mean an empty name.
    EXPECT_GT(CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &typeX500, name, 256), 1u);
    EXPECT_EQ(std::wstring(name), L"O=Telvar Tests, CN=Telvar Test Signer");

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // The provider, signer and certificate pointers belong to the state and must not be used after
    // this call.
    state.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &state), 0);
    EXPECT_EQ(state.hWVTStateData, nullptr);
}

TEST(AuthenticodePackages, AProgramOfAnInstalledPackageIsSignedByDebianWhileItsSumMatches) {
    const std::filesystem::path program = "/usr/bin/ls";
    if (!std::filesystem::exists("/var/lib/dpkg/info/coreutils.md5sums"))
        GTEST_SKIP() << "no dpkg database with the coreutils package here";
    EXPECT_EQ(Verify(WinPath(program)), 0);
    EXPECT_EQ(EmbeddedSigner(WinPath(program)), L"Debian");

    // A copy elsewhere belongs to no package.
    TempFolder temp;
    std::filesystem::path copy = temp.Path() / "ls";
    std::filesystem::copy_file(program, copy);
    // The bytes equal those of the accepted program, so the path decides the outcome here, not the
    // content.
    EXPECT_EQ(Verify(WinPath(copy)), TRUST_E_NOSIGNATURE);
    EXPECT_EQ(EmbeddedSigner(WinPath(copy)), L"");
}
