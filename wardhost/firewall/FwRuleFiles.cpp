/*
 * Turns the XML of the two rule files into applications, groups and predefined rules. The readers
 * that take a path unpack the container and hand its text to the text parsers, where VersionedRoot
 * parses it in place and checks the root element. Elements are then read through small attribute
 * helpers that report an absent or malformed value as false; the caller decides whether that drops
 * the element or gives a default. Results go straight into the caller's containers, which are not
 * cleared first.
 */
#include "wardhost/firewall/FwRuleFiles.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <optional>

#include "qcl/StringConv.h"
#include "wardhost/common/PackageContainer.h"

namespace Firewall {

namespace {

using Node = rapidxml::xml_node<char>;

// The length 0 makes rapidxml measure the name itself, and the false asks for a comparison without
// regard to case; the parent must not be null.
const Node* Child(const Node* parent, const char* name) {
    return parent->first_node(name, 0, false);
}

const rapidxml::xml_attribute<char>* Attribute(const Node* element, const char* name) {
    return element->first_attribute(name, 0, false);
}

// Only the value is lowered, so the word must be given in lower case: "TCP" equals "tcp", but a
// word written "Tcp" would never match.
bool SameWord(const char* value, size_t size, const char* word) {
    if (size != std::strlen(word))
        return false;
    for (size_t i = 0; i < size; ++i) {
        char a = value[i], b = word[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// A whole decimal number with an optional sign, within 32 bits.
std::optional<int32_t> ReadInteger(const char* text, size_t size) {
    size_t i = 0;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == size)
        return std::nullopt;
    long long value = 0;
    for (; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so a long number cannot overflow the 64-bit value. The limit
        // is one above the largest positive result to let "-2147483648" through; "2147483648"
        // passes here too and is refused after the sign is applied.
        if (value > 0x80000000LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > 0x7FFFFFFFLL)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// On failure the output is left as it was, so a caller that wants a default must set it before or
// after the call.
bool ReadLongAttribute(int32_t& out, const Node* element, const char* name) {
    auto* attribute = Attribute(element, name);
    if (!attribute)
        return false;
    auto value = ReadInteger(attribute->value(), attribute->value_size());
    if (!value)
        return false;
    out = *value;
    return true;
}

// Goes through the integer reader, so "1", "+1" and "01" are all true, while "2" and "yes" count
// as bad.
bool ReadBoolAttribute(bool& out, const Node* element, const char* name) {
    int32_t value = 0;
    if (!ReadLongAttribute(value, element, name) || (value != 0 && value != 1))
        return false;
    out = value == 1;
    return true;
}

// Text attributes are never bad, only absent.
bool GetXmlAttribute(std::wstring& out, const Node* element, const char* name) {
    auto* attribute = Attribute(element, name);
    if (!attribute)
        return false;
    out = QCL::FromUtf8(std::string_view(attribute->value(), attribute->value_size()));
    return true;
}

// The words are compared whole: "TCP+UDP" gives both protocol bits, but "udp+tcp" is unknown and
// makes ReadRuleList drop the rule.
bool ReadRuleProtocol(uint8_t& protocol, const Node* rule) {
    auto* attribute = Attribute(rule, "protocol");
    if (!attribute)
        return false;
    const char* value = attribute->value();
    size_t size = attribute->value_size();
    if (SameWord(value, size, "tcp"))
        protocol = ProtocolTcp;
    else if (SameWord(value, size, "udp"))
        protocol = ProtocolUdp;
    else if (SameWord(value, size, "tcp+udp"))
        protocol = ProtocolTcp | ProtocolUdp;
    else
        return false;
    return true;
}

bool ReadRuleDirection(Direction& direction, const Node* rule) {
    auto* attribute = Attribute(rule, "direction");
    if (!attribute)
        return false;
    const char* value = attribute->value();
    size_t size = attribute->value_size();
    if (SameWord(value, size, "in"))
        direction = DirectionIn;
    else if (SameWord(value, size, "out"))
        direction = DirectionOut;
    else if (SameWord(value, size, "in+out"))
        direction = DirectionBoth;
    else
        return false;
    return true;
}

// An absent attribute leaves no list (any); a present one, even empty, must parse.
bool ReadRuleAddresses(Rule& rule, const Node* element) {
    std::wstring text;
    if (!GetXmlAttribute(text, element, "addresses"))
        return true;
    auto list = std::make_shared<std::vector<AddressRange>>();
    // A list that does not parse rejects the whole rule. Keeping the rule without its list would
    // widen it to any address, since a null list matches everything.
    if (!ParseAddressList(*list, text))
        return false;
    rule.addresses = list;
    return true;
}

bool ReadRulePorts(Rule& rule, const Node* element) {
    std::wstring text;
    if (!GetXmlAttribute(text, element, "ports"))
        return true;
    auto list = std::make_shared<std::vector<PortRange>>();
    if (!ParsePortList(*list, text))
        return false;
    rule.ports = list;
    return true;
}

void ReadRuleList(RuleList& rules, const Node* application) {
    for (const Node* element = Child(application, "rule"); element;
         element = element->next_sibling("rule", 0, false)) {
        Rule rule;
        // These fields are mandatory, and a rule id must be positive. Rules are appended in
        // document order, which must be kept: the first matching rule of an application decides.
        if (!ReadLongAttribute(rule.id, element, "id") || !ReadRuleProtocol(rule.protocol, element) ||
            !ReadRuleDirection(rule.direction, element) || !ReadRuleAddresses(rule, element) ||
            !ReadRulePorts(rule, element) || rule.id <= 0)
            continue;
        if (!ReadLongAttribute(rule.groupId, element, "groupId"))
            rule.groupId = -1;
        // A grouped rule takes its flags from its group's state; the others must state them.
        bool enabledRead = ReadBoolAttribute(rule.enabled, element, "enabled");
        bool allowRead = ReadBoolAttribute(rule.allow, element, "allow");
        // A groupId of 0 or below means no group. A rule with groupId 3 and no flags is therefore
        // kept, while one without a groupId that lacks "allow" is skipped.
        if (rule.groupId <= 0 && (!enabledRead || !allowRead))
            continue;
        rules.push_back(rule);
    }
}

void ReadRuleApplications(ApplicationMap& applications, const Node* firewall) {
    const Node* list = Child(firewall, "applications");
    if (!list)
        return;
    for (const Node* element = Child(list, "application"); element;
         element = element->next_sibling("application", 0, false)) {
        Application app;
        if (!ReadLongAttribute(app.id, element, "id"))
            app.id = 0;
        bool hasPath = GetXmlAttribute(app.path, element, "path");
        // A positive id needs a path, because that is how a process is matched to its application.
        // Application 0 is kept without one: its rules are tried for every process.
        if (!(hasPath && !app.path.empty()) && app.id > 0)
            continue;
        ReadRuleList(app.rules, element);
        // A later element with the same id replaces the earlier one, rules included. Several
        // elements without a readable id all become 0, so the last of them stays.
        applications[app.id] = std::move(app);
    }
}

void ReadRuleGroups(SysGroupMap& groups, const Node* firewall) {
    const Node* list = Child(firewall, "groups");
    if (!list)
        return;
    for (const Node* element = Child(list, "group"); element;
         element = element->next_sibling("group", 0, false)) {
        SysGroup group;
        if (!ReadLongAttribute(group.id, element, "id") ||
            !ReadBoolAttribute(group.enabled, element, "enabled") ||
            !ReadBoolAttribute(group.allow, element, "allow"))
            continue;
        // Ids of 0 and below are dropped because rules use them to say that they have no group. Of
        // two groups with one id the later stands.
        if (group.id > 0)
            groups[group.id] = group;
    }
}

// The root element of that name with version 1, or null.
const Node* VersionedRoot(rapidxml::xml_document<char>& document, std::string& text, const char* name) {
    // rapidxml needs zero-terminated text, writes into it while parsing, and leaves the nodes
    // pointing into it. The string must therefore stay alive and unchanged for as long as the
    // document is used; both callers hold it as their own parameter.
    text.push_back('\0');
    char* start = text.data();
    // Steps over a UTF-8 byte order mark. The terminator was added first, so start still points at
    // valid text when the mark is all there is.
    if (text.size() >= 3 && static_cast<unsigned char>(start[0]) == 0xEF &&
        static_cast<unsigned char>(start[1]) == 0xBB && static_cast<unsigned char>(start[2]) == 0xBF)
        start += 3;
    document.parse<rapidxml::parse_default>(start);
    const Node* root = document.first_node(name, 0, false);
    int32_t version = 0;
    if (!root || !ReadLongAttribute(version, root, "version") || version != 1)
        return nullptr;
    return root;
}

}  // namespace

bool ParseSystemRulesText(ApplicationMap& applications, SysGroupMap& groups, std::string text) {
    try {
        rapidxml::xml_document<char> document;
        // A syntax error throws here, before anything was read, so the maps are then untouched.
        const Node* firewall = VersionedRoot(document, text, "firewall");
        if (!firewall)
            return false;
        ReadRuleApplications(applications, firewall);
        ReadRuleGroups(groups, firewall);
        return true;
    } catch (const std::exception&) {
        return false;  // rapidxml::parse_error among them
    }
}

bool ParsePredefinedRulesText(std::string text, std::vector<PredefinedRule>& rules) {
    try {
        rapidxml::xml_document<char> document;
        const Node* root = VersionedRoot(document, text, "FirewallRules");
        if (!root)
            return false;
        for (const Node* element = Child(root, "Rule"); element;
             element = element->next_sibling("Rule", 0, false)) {
            PredefinedRule rule;
            // All four attributes are read before the test; joining the calls with || would stop
            // at the first one found and leave the later fields empty.
            bool hasPath = GetXmlAttribute(rule.appPath, element, "appPath");
            bool hasName = GetXmlAttribute(rule.appName, element, "appName");
            bool hasSign = GetXmlAttribute(rule.signInfo, element, "signInfo");
            bool hasAuto = ReadLongAttribute(rule.autoValue, element, "auto");
            // An entry needs its automatic decision and at least one field to match by. Presence
            // is what counts here, so an attribute with an empty value is enough.
            if ((hasPath || hasName || hasSign) && hasAuto)
                rules.push_back(rule);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseSystemRules(ApplicationMap& applications, SysGroupMap& groups, const std::wstring& path) {
    std::string text;
    if (!ReadPackageContainer(text, path))
        return false;
    // The text is moved because the parser wants a buffer of its own to write into.
    return ParseSystemRulesText(applications, groups, std::move(text));
}

bool ParsePredefinedRules(const std::wstring& path, std::vector<PredefinedRule>& rules) {
    std::string text;
    if (!ReadPackageContainer(text, path))
        return false;
    return ParsePredefinedRulesText(std::move(text), rules);
}

}  // namespace Firewall
