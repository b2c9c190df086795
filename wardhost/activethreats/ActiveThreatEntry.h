// One active threat: the threat record whose id is its row id in athreats.db, and its hidden flag.
#pragma once

#include "wardhost/avcore/Threat.h"

struct ActiveThreatEntry : AvCore::Threat {
    bool isHidden = false;  // only ever set, by the user's hide action
};
