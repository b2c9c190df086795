// The address of the update request: the server, then the product, version, platform and installation.
#include <windows.h>

#include <cctype>
#include <cstdio>

#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateEngine {

namespace {

// OSVERSIONINFOEXA's layout: the plain structure and the service-pack, suite and product-type fields.
struct OsVersionInfoEx {
    // Must stay the first member: GetVersionExA receives its address and uses the size stored in
    // it to decide whether to fill the fields behind it.
    OSVERSIONINFOA base;
    WORD servicePackMajor;
    WORD servicePackMinor;
    WORD suiteMask;
    BYTE productType;
    BYTE reserved;
};
// 148 bytes for the plain structure, three WORDs and two BYTEs. Any padding would change the size
// handed to GetVersionExA.
static_assert(sizeof(OsVersionInfoEx) == 156, "the extended version structure is 156 bytes");

// Extra parameters keep their "&" and "=" and have every name and value encoded.
std::string EncodeParameters(const std::string& parameters) {
    std::string encoded;
    size_t start = 0;
    // Equality is allowed so that a closing "&" still yields an empty last piece and is kept.
    while (start <= parameters.size()) {
        size_t amp = parameters.find('&', start);
        std::string piece =
            parameters.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Only the first "=" separates name and value; later ones belong to the value, so k=a=b
        // becomes k=a%3Db.
        size_t equals = piece.find('=');
        if (equals == std::string::npos)
            encoded += CUpdaterEngine::PercentEncode(piece);
        else
            encoded += CUpdaterEngine::PercentEncode(piece.substr(0, equals)) + "=" +
                       CUpdaterEngine::PercentEncode(piece.substr(equals + 1));
        if (amp == std::string::npos)
            break;
        encoded += '&';
        start = amp + 1;
    }
    return encoded;
}

}  // namespace

// Keeps letters, digits and the four marks - _ . ~ and writes each other byte as % and two hex
// digits, so a space becomes %20. The loop uses unsigned char because isalnum is not defined for
// negative values and a negative char would print more than two digits.
std::string CUpdaterEngine::PercentEncode(const std::string& text) {
    std::string encoded;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            encoded += static_cast<char>(ch);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", ch);
            encoded += escaped;
        }
    }
    return encoded;
}

// Checks the lengths of the groups between dashes: the first may have any length but zero, and the
// others need exactly four characters. ABCDEF-1234-5678 passes and ABC-12-3456 does not. A text
// without dashes must have four characters. Which characters a group holds is not tested.
bool CUpdaterEngine::IsValidProductCode(const std::string& text) {
    size_t group = 0;
    bool first = true;
    for (char ch : text) {
        if (ch != '-') {
            ++group;
            continue;
        }
        if (first ? group == 0 : group != 4)
            return false;
        first = false;
        group = 0;
    }
    // No dash follows the last group, so it is checked here; this also rejects an empty text.
    return group == 4;
}

// Accepts four or five numbers separated by single dots, such as 8.1.20.5. A dot at the start or
// after another dot is caught in the loop, one at the end by the final test.
bool CUpdaterEngine::IsValidProductVersion(const std::string& text) {
    int dots = 0;
    char previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '.') {
            if (i == 0 || previous == '.')
                return false;
            ++dots;
        } else if (!std::isdigit(static_cast<unsigned char>(ch))) {
            return false;
        }
        previous = ch;
    }
    return (dots == 3 || dots == 4) && previous != '.';
}

// Asks for the extended structure first, then for the plain one, which has no service-pack
// numbers. The result has five numbers on every path, with zeros for what is unknown; Windows 7
// with its first service pack gives 6.1.7601.1.0.
std::string CUpdaterEngine::GetOsVersionString() {
    char text[96] = {};
    OsVersionInfoEx extended{};
    extended.base.dwOSVersionInfoSize = sizeof(extended);
    auto build = [](const OSVERSIONINFOA& info) {
        // Outside the NT line the high word of the build number repeats the major and minor
        // version. Masking turns 0x040A08AE into 0x08AE, which is 2222.
        return info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.dwBuildNumber : info.dwBuildNumber & 0xFFFF;
    };
    if (GetVersionExA(&extended.base)) {
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d.%d", static_cast<int>(extended.base.dwMajorVersion),
                      static_cast<int>(extended.base.dwMinorVersion), static_cast<int>(build(extended.base)),
                      extended.servicePackMajor, extended.servicePackMinor);
        return text;
    }
    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof(plain);
    if (!GetVersionExA(&plain))
        return "0.0.0.0.0";
    std::snprintf(text, sizeof(text), "%d.%d.%d.0.0", static_cast<int>(plain.dwMajorVersion),
                  static_cast<int>(plain.dwMinorVersion), static_cast<int>(build(plain)));
    return text;
}

std::string CUpdaterEngine::GetMachineIdText() const {
    return std::to_string(m_machineId);
}

// Matches the command against m_commandWords, then builds the address from the options, each value
// percent-encoded. Missing or malformed required input throws, in the order server, command,
// product code, version. m_requestUrl is cleared at the start and set only at the end, so it stays
// empty after a throw.
std::string CUpdaterEngine::BuildRequestUrl(unsigned n) {
    m_requestUrl.clear();
    std::string command = TrimSpaces(m_tool.GetCommand(0));
    m_command = -1;
    for (size_t i = 0; i < m_commandWords.size(); ++i)
        if (NoCaseEquals(command, m_commandWords[i]))
            m_command = static_cast<int32_t>(i);
    // This command gets no address, and the empty result comes before any option is checked.
    if (m_command == 4)
        return m_requestUrl;

    std::vector<std::string> servers = m_tool.GetOptionValues("Server");
    if (servers.empty())
        throw UPDATER_NO_SERVER;
    // An index past the end of the list falls back to the first server.
    std::string url = n < servers.size() ? servers[n] : servers.front();
    url += "?proto=3&rc=";
    if (m_tool.GetCommandCount() != 1 || m_command == -1)
        throw UPDATER_BAD_COMMAND;
    std::string code = m_tool.GetOption("ProductCode");
    if (!IsValidProductCode(code))
        throw UPDATER_BAD_PRODUCT_CODE;
    url += PercentEncode(code) + "&v=";
    std::string version = m_tool.GetOption("ProductVersion");
    if (!IsValidProductVersion(version))
        throw UPDATER_BAD_PRODUCT_VERSION;
    url += PercentEncode(version);

    // Leaves the whole parameter out when its option is empty, so the server gets no name without
    // a value.
    auto optional = [&](const char* piece, const char* option) {
        std::string value = m_tool.GetOption(option);
        if (!value.empty())
            url += std::string(piece) + PercentEncode(value);
    };
    optional("&abbr=", "ProductAbbreviation");
    url += std::string("&platform=") + (CUETool::IsWindowsNT() ? "nt" : "9x");
    url += "&os_version=" + PercentEncode(GetOsVersionString());
    optional("&oid=", "OID");
    optional("&suspicious=", "Suspicious");
    optional("&appid=", "AppID");
    url += "&pcid=" + PercentEncode(m_tool.GetVariable("pizdata") + GetMachineIdText());
    // Added without a separator, so the option has to bring its own leading "&". EncodeParameters
    // keeps it: "&a=1" is split into an empty piece and a=1 and comes out unchanged.
    std::string extra = m_tool.GetOption("AdditionalParams");
    if (!extra.empty())
        url += EncodeParameters(extra);
    m_requestUrl = url;
    return m_requestUrl;
}

}  // namespace UpdateEngine
