// One object of a container as its header describes it.
#pragma once

#include <cstdint>
#include <string>

#include "wardhost/quarantine/ContainerFormat.h"

namespace Quarantine {

struct ContainerObject {
    int32_t type = 0;
    std::wstring path;  // as stored; a reader puts the container's disk letter in place of '?'
    uint64_t size = 0;
    bool canDisinfect = false;
    uint64_t dataOffset = 0;  // of the first data byte in the container file
    bool isSuspected = false;
    bool hasAttributes = false;
    AttributeBlock attributes;  // meaningful only with hasAttributes
};

}  // namespace Quarantine
