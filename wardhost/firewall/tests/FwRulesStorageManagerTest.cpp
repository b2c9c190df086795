// The predefined application rules over real rule containers and PE files with version information, signed
// with a test certificate.
#include "wardhost/firewall/FwRulesStorageManager.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "CodeSigning.h"
#include "PeImage.h"
#include "TempFolder.h"
#include "wardhost/common/PackageContainer.h"

using TestSupport::WinPath;

namespace {

// The body goes inside the root element as it is, so each rule passed in must be a complete
// element.
std::string Rules(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<FirewallRules version=\"1\">\n" + body + "</FirewallRules>\n";
}

// The fixture holds one browser image in two places, unsigned and signed. Both copies carry the
// same product name, so a differing verdict between them can come only from the signature or the
// path.
class PredefinedRules : public ::testing::Test {
protected:
    void SetUp() override {
        m_certificates =
            TestSupport::MakeCodeSigningCertificates(m_temp.Path() / "certs", "Telvar Test Signer");
        // The test root is set as trusted before any rule is matched, since a signer that does not
        // verify could not satisfy a signer rule.
        TestSupport::SetTrustedRoots(m_certificates.rootPem);
        std::string browser = TestSupport::MakePeImage(
            {{16, u"", 1, 0x409,
              TestSupport::MakeVersionResource({{u"040904b0", {{u"ProductName", u"Telvar Browser"}}}})}});
        std::filesystem::path unsignedBrowser = m_temp.WriteFile("apps/unsigned/browser.exe", browser);
        m_signedBrowser = m_temp.Path() / "apps" / "signed" / "browser.exe";
        // A failed assertion here ends SetUp, and the test body then does not run against a
        // missing signed file.
        ASSERT_TRUE(TestSupport::SignPeFile(m_certificates, unsignedBrowser, m_signedBrowser));
        m_unsignedBrowser = WinPath(unsignedBrowser);
    }

    // Each call packs the XML into a container, writes it under the given name and loads it into
    // the same manager, so later calls show what a reload does to earlier rules.
    void Load(const std::string& body, const char* name = "fr001.dat") {
        m_rules.Load(WinPath(m_temp.WriteFile(name, MakePackageContainer(Rules(body)))));
    }

    // The verdict, or -1 when no rule matches.
    int Verdict(const std::wstring& path) {
        // The start value 99 is no verdict used in these tests, so a match that failed to set the
        // value would show up as 99.
        int value = 99;
        return m_rules.MatchFile(path, value) ? value : -1;
    }

    TestSupport::TempFolder m_temp;
    TestSupport::CodeSigningCertificates m_certificates;
    std::filesystem::path m_signedBrowser;
    std::wstring m_unsignedBrowser;
    FwRulesStorageManager m_rules;
};

}  // namespace

TEST_F(PredefinedRules, PathsMatchByTheirEndIgnoringCaseAndMacrosNameTheRealFolders) {
    wchar_t programFiles[MAX_PATH] = {};
    // The folder is asked of the system, because the macro must expand to the same place on
    // whatever machine runs the test.
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE));
    Load(
        "<Rule appPath=\"\\program.exe\" auto=\"2\"/>\n"
        "<Rule appPath=\"%ProgramFiles%\\Vendor\\tool.exe\" auto=\"1\"/>\n"
        "<Rule appPath=\"\\tool.exe\" auto=\"3\"/>\n");
    // "program.exe" has 11 characters and the rule's text 12 with its backslash, so an end
    // comparison cannot succeed.
    const struct {
        std::wstring path;
        int verdict;
    } cases[] = {
        {L"C:\\Any\\PROGRAM.EXE", 2},
        {L"program.exe", -1},  // shorter than the rule's text
        {std::wstring(programFiles) + L"\\Vendor\\tool.exe", 1},
        {L"C:\\elsewhere\\Vendor\\tool.exe",
         3},  // the earlier rule needs the real folder; the next one matches
        {L"C:\\Any\\other.exe", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verdict(c.path), c.verdict) << testing::PrintToString(c.path);
}

TEST_F(PredefinedRules, ProductNameAndSignerMatchWhereverTheFileLies) {
    // The signed file satisfies all three rules and gets 2 from the first, so order decides. The
    // unsigned one fails the first on its signer and gets 3 from the second by product name alone.
    Load(
        "<Rule appName=\"Telvar Browser\" signInfo=\"Telvar Test\" auto=\"2\"/>\n"
        "<Rule appName=\"Telvar Browser\" auto=\"3\"/>\n"
        "<Rule signInfo=\"Telvar Test Signer\" auto=\"1\"/>\n");
    EXPECT_EQ(Verdict(WinPath(m_signedBrowser)), 2) << "a signer name the rule's text begins";
    EXPECT_EQ(Verdict(m_unsignedBrowser), 3) << "an unsigned file never passes a signer test";
    // "Telvar" begins the product name "Telvar Browser" but does not match it, while a signer's
    // beginning was enough above.
    Load("<Rule signInfo=\"Other Signer\" auto=\"1\"/>\n<Rule appName=\"Telvar\" auto=\"1\"/>\n");
    EXPECT_EQ(Verdict(WinPath(m_signedBrowser)), -1) << "other signer, product name not exactly equal";
}

TEST_F(PredefinedRules, EachLoadReplacesTheRules) {
    Load("<Rule appPath=\"\\old.exe\" auto=\"2\"/>\n");
    EXPECT_EQ(Verdict(L"C:\\apps\\old.exe"), 2);
    Load("<Rule appPath=\"\\new.exe\" auto=\"1\"/>\n", "fr002.dat");
    EXPECT_EQ(Verdict(L"C:\\apps\\old.exe"), -1) << "old bases' verdicts are gone";
    EXPECT_EQ(Verdict(L"C:\\apps\\new.exe"), 1);
    // A file that cannot be read also empties the list; the rule for new.exe does not survive it.
    m_rules.Load(WinPath(m_temp.Path() / "missing.dat"));
    EXPECT_EQ(Verdict(L"C:\\apps\\new.exe"), -1);
}
