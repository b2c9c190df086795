// The web filter's own rule objects.
#pragma once

#include <cstdint>
#include <string>

namespace WebFilter {

// Category of a domain; only the two listed values have an effect.
enum Category : int32_t {
    CategoryNone = 0,
    CategoryBlocked = 1,     // every request gets the block page
    CategoryRestricted = 2,  // responses other than text, images and scripts are refused
};

// One user rule.
struct WfRule {
    int32_t id = -1;      // row id in the rule store; -1 when there is none
    std::wstring domain;  // lower-case
    Category category = CategoryNone;
};

}  // namespace WebFilter
