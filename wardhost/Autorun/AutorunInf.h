// Autorun.inf in the root of an attached drive: what it would start, whether that is infected, and the
// clean-up that removes it with the infected programs it names. Roots end with "\" (E:\).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace AvCore {
class CAvCoreScanner;
struct Threat;
}  // namespace AvCore

using AutorunMap = std::map<std::wstring, std::wstring>;

// Results of CheckAutorunInf.
enum AutorunCheck : int {
    AutorunAbsent = 0,
    AutorunNoEntries = 1,
    AutorunNoCommands = 2,
    AutorunClean = 4,
    AutorunInfected = 8,
};

// True when there is no file (absent, or it cannot be mapped); false when the map holds what was read.
bool ParseAutorunInf(const std::wstring& path, AutorunMap& map);
// Values of every key naming "open", "shell" or "command", sorted, without duplicates.
std::vector<std::wstring> CollectAutorunCommands(const AutorunMap& map);
// The value of the key "open"; empty when there is none.
std::wstring FindOpenValue(const AutorunMap& map);
// The file a command starts, confined to the drive: its first token (quotes honoured) below the root.
// Empty when it names another drive, a share or a place above the root.
std::wstring AutorunTarget(const std::wstring& root, const std::wstring& command);

int CheckAutorunInf(const std::wstring& root, AvCore::CAvCoreScanner& scanner, AvCore::Threat& threat);
// 0 without Autorun.inf, 1 without entries, else 64 with out set to root + "open" value when it has one.
int GetAutorunOpenTarget(const std::wstring& root, std::wstring& out);
// Deletes the Autorun.inf and the infected programs it names; always 0.
int CleanAutorunInf(const std::wstring& root, AvCore::CAvCoreScanner& scanner, AvCore::Threat& threat);
