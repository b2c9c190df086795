// The usage report: a few counters of the core service, the days of use and the machine identifier, posted
// as one form to the maker's usage-statistics server when the interface asks (SendCommStats).
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Tries of one report when the server fails, and the pause before the second (doubled before each next).
inline constexpr int kUsageReportTries = 3;
inline constexpr int kUsageReportFirstPauseMs = 200;

// Asks the core service for the values over a connection of its own; false when anything fails.
bool CollectUsageStatistics(std::map<std::string, std::string>& fields, int32_t event);
// Collects and posts the report; true when the server took it.
bool SendUsageStatistics(int32_t event);
