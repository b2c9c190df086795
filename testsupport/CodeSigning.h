// Test code-signing material made with the openssl and osslsigncode programs: a root certificate, a
// code-signing certificate it issued, and PE files signed with it. The root is trusted only through HKLM
// "Software\Telvar Fullguard" "TrustedRoots", never through the system's store.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

struct CodeSigningCertificates {
    std::filesystem::path rootCertificate;  // PEM
    std::filesystem::path signerCertificate;
    std::filesystem::path signerKey;
    std::string rootPem;  // the root certificate's text
};

// A root named "<signer> Test Root" and a code-signing certificate whose common name is `signer`, in the
// folder; a test failure when a program fails.
CodeSigningCertificates MakeCodeSigningCertificates(const std::filesystem::path& folder,
                                                    const std::string& signer);
// Signs `input` (SHA-256) into `output`; false (with a test failure) when osslsigncode fails.
bool SignPeFile(const CodeSigningCertificates& certificates, const std::filesystem::path& input,
                const std::filesystem::path& output);
// Sets the machine setting of extra trusted roots to the PEM text.
void SetTrustedRoots(const std::string& pem);

}  // namespace TestSupport
