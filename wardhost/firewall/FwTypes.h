// The firewall's rule model: rules, applications, system groups, and the records a decision reads.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/firewall/AddressRanges.h"

namespace Firewall {

// Bit mask of the directions a rule covers.
enum Direction : int32_t {
    DirectionIn = 1,
    DirectionOut = 2,
    DirectionBoth = 3,
};

enum ApplicationMode : int32_t {
    ModeAllowAll = 0,
    ModeBlockAll = 1,
    ModeByRules = 2,
    ModeAllowOutbound = 3,
};

// Which application map an operation works on.
enum RuleGroup : int32_t {
    GroupSystem = 0,
    GroupUser = 1,
};

// Protocol bits of a rule and a connection.
constexpr uint8_t ProtocolTcp = 1;
constexpr uint8_t ProtocolUdp = 2;

// Copied by value; the two lists are shared and never changed once built.
struct Rule {
    int32_t id = 0;              // user rules: the store's row id; system rules: the file's id
    int32_t groupId = -1;        // the system group that drives the rule; -1 none
    AddressRangeList addresses;  // null: any remote address
    PortRangeList ports;         // null: any port
    Direction direction = DirectionBoth;
    uint8_t protocol = 0;
    bool enabled = false;
    bool allow = false;
};

using RuleList = std::vector<Rule>;

struct Application {
    int32_t id = 0;  // 0: the global entry of its map
    std::wstring path;
    ApplicationMode mode = ModeByRules;
    RuleList rules;  // in evaluation order
    std::vector<uint8_t> icon;
    std::wstring appName;
};

using ApplicationMap = std::map<int32_t, Application>;

struct SysGroup {
    int32_t id = 0;
    bool enabled = false;
    bool allow = false;
};

using SysGroupMap = std::map<int32_t, SysGroup>;

// The stored state of a system group the user changed.
struct SysGroupState {
    bool enabled = false;
    bool allow = false;
};

using SysGroupStateMap = std::map<int32_t, SysGroupState>;

// One process as the decisions see it; never changed once cached, every change is a new copy.
struct ProcessInfo {
    uint32_t processId = 0;
    std::wstring imagePath;  // empty when it could not be read
    bool isSigned = false;
    bool ownProgram = false;
    int32_t systemAppId = -1;
    int32_t userAppId = -1;
    // When the process started (FILETIME ticks; 0 unknown): a reused process id is a different process.
    uint64_t startTime = 0;
};

using ProcessInfoPtr = std::shared_ptr<const ProcessInfo>;

// The connection being decided.
struct ConnectionInfo {
    uint64_t id = 0;
    int32_t direction = DirectionOut;         // 1 inbound, 2 outbound
    int32_t protocol = ProtocolTcp;           // 1 TCP, 2 UDP
    const SOCKADDR* localAddress = nullptr;   // port in network order
    const SOCKADDR* remoteAddress = nullptr;  // AF_INET or AF_INET6
};

}  // namespace Firewall
