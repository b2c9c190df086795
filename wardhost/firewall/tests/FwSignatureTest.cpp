// The signature check of program images with its cache, and the signer's name, over PE files signed with a
// test certificate whose root only the machine setting trusts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CodeSigning.h"
#include "LogCapture.h"
#include "PeImage.h"
#include "TempFolder.h"
#include "qcl/ComponentLoggers.h"
#include "qcl/StringConv.h"
#include "wardhost/firewall/FwCore.h"

using namespace Firewall;
using TestSupport::LogCapture;
using TestSupport::WinPath;

namespace {

// The fixture signs a copy of a plain image, so the two files differ by the signature, and gives
// the core a fresh database in the temporary folder. The tests then tell a cached answer from a
// real check by the lines the core logs.
class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests count log lines, so the logger has to let the debug ones through.
        GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        m_certificates =
            TestSupport::MakeCodeSigningCertificates(m_temp.Path() / "certs", "Telvar Test Signer");
        TestSupport::SetTrustedRoots(m_certificates.rootPem);
        m_unsignedImage = TestSupport::MakePeImage({});
        m_unsigned = m_temp.WriteFile("apps/plain.exe", m_unsignedImage);
        m_signed = m_temp.Path() / "apps" / "signed.exe";
        ASSERT_TRUE(TestSupport::SignPeFile(m_certificates, m_unsigned, m_signed));
        m_core = MakeCore();
    }

    // The database path is the same at each call, so a second core starts from what the first one
    // stored, as after a restart.
    std::unique_ptr<CFwCore> MakeCore() {
        return std::make_unique<CFwCore>(WinPath(m_temp.Path() / "FirewallDB.db"), nullptr);
    }

    // The signature lines one check logged.
    static size_t Checks(const LogCapture& log) {
        return LogCapture::Count(log.Messages(), "Checking digital signature");
    }

    TestSupport::TempFolder m_temp;
    TestSupport::CodeSigningCertificates m_certificates;
    std::string m_unsignedImage;
    std::filesystem::path m_unsigned, m_signed;
    std::unique_ptr<CFwCore> m_core;
};

}  // namespace

TEST_F(Signatures, AnUnchangedFileIsCheckedOnceAcrossLetterCaseAndRestarts) {
    const std::wstring path = WinPath(m_signed);
    {
        // Each stage has a capture of its own, which keeps its counts apart from those of the
        // stage before.
        LogCapture log(GetLogger());
        EXPECT_TRUE(m_core->IsFileSigned(path));
        EXPECT_EQ(Checks(log), 1u);
        EXPECT_EQ(LogCapture::Count(log.Messages(), "Digital signature status: SIGNED"), 1u);
    }
    // The upper-case path names the same file, so it has to find the cache entry made under the
    // original spelling.
    std::wstring upper = path;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    {
        LogCapture log(GetLogger());
        EXPECT_TRUE(m_core->IsFileSigned(path));
        EXPECT_TRUE(m_core->IsFileSigned(upper));
        // The two calls log one hash line each and nothing else. A cached answer still reads the
        // file, because only an equal hash shows that the content is unchanged.
        EXPECT_EQ(log.Messages().size(), 2u) << log.Text();
        EXPECT_EQ(LogCapture::Count(log.Messages(),
                                    "File hash calculated: " + QCL::ToNarrow(CFwCore::GetFileHash(path))),
                  2u);
    }
    // The new core is built before the assignment destroys the old one, so for a moment both exist
    // on the same database.
    m_core = MakeCore();
    LogCapture log(GetLogger());
    EXPECT_TRUE(m_core->IsFileSigned(path));
    EXPECT_EQ(Checks(log), 0u) << "the store kept the result";
}

TEST_F(Signatures, AReplacedFileIsCheckedAgainAndAnUnreadableOneEveryTime) {
    const std::wstring path = WinPath(m_signed);
    EXPECT_TRUE(m_core->IsFileSigned(path));
    // The path stays and the bytes change, so the stored hash no longer fits and the old SIGNED
    // result must not be used.
    std::filesystem::copy_file(m_unsigned, m_signed, std::filesystem::copy_options::overwrite_existing);
    {
        LogCapture log(GetLogger());
        EXPECT_FALSE(m_core->IsFileSigned(path));
        EXPECT_EQ(LogCapture::Count(log.Messages(), "Digital signature status: NOT SIGNED"), 1u);
        // The second call is answered from the cache: a negative result is kept like a positive
        // one, and two calls make one check.
        EXPECT_FALSE(m_core->IsFileSigned(path));
        EXPECT_EQ(Checks(log), 1u) << "the new result replaced the old one";
    }
    const std::wstring missing = WinPath(m_temp.Path() / "apps" / "gone.exe");
    LogCapture log(GetLogger());
    // A missing file has an empty hash, which cannot prove that anything is unchanged. Both calls
    // therefore hash and check again.
    EXPECT_FALSE(m_core->IsFileSigned(missing));
    EXPECT_FALSE(m_core->IsFileSigned(missing));
    EXPECT_EQ(Checks(log), 2u);
    EXPECT_EQ(LogCapture::Count(log.Messages(), "File hash calculated: "), 2u);
    EXPECT_EQ(CFwCore::GetFileHash(missing), L"");
}

TEST_F(Signatures, FileHashesAreTheZipCrcInUpperCaseHex) {
    // The CRC of no data is 0, and it is written without leading zeros: "0", not eight digits.
    EXPECT_EQ(CFwCore::GetFileHash(WinPath(m_temp.WriteFile("empty", ""))), L"0");
    // CBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(CFwCore::GetFileHash(WinPath(m_temp.WriteFile("check", "123456789"))), L"CBF43926");
    // More than one 4096-byte block, the last one partial.
    EXPECT_EQ(CFwCore::GetFileHash(WinPath(m_temp.WriteFile("blocks", std::string(10000, 'a')))),
              L"467ED497");
}

TEST_F(Signatures, TheSignerIsReadFromSignedImagesAndPackagedPrograms) {
    SignerInfo info;
    EXPECT_TRUE(ReadSignerInfo(info, WinPath(m_signed)));
    EXPECT_EQ(info.subjectName, L"Telvar Test Signer");
    EXPECT_TRUE(VerifyFileSignature(WinPath(m_signed)));

    // A separate object starts with an empty name, so the name from the signed file cannot hide a
    // wrong result here.
    SignerInfo none;
    EXPECT_FALSE(ReadSignerInfo(none, WinPath(m_unsigned)));
    EXPECT_EQ(none.subjectName, L"");
    EXPECT_FALSE(VerifyFileSignature(WinPath(m_unsigned)));

    // The part below needs a Debian system. The checks above have already run, and a failure among
    // them still fails the test despite the skip.
    if (!std::filesystem::exists("/var/lib/dpkg/info/coreutils.md5sums"))
        GTEST_SKIP() << "no dpkg database with the coreutils package here";
    // For an installed program the signer is the distribution, "Debian", and the core's own check
    // has to agree with that.
    SignerInfo debian;
    EXPECT_TRUE(ReadSignerInfo(debian, WinPath("/usr/bin/ls")));
    EXPECT_EQ(debian.subjectName, L"Debian");
    EXPECT_TRUE(m_core->IsFileSigned(WinPath("/usr/bin/ls")));
}
