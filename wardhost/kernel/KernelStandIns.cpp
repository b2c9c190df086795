/*
 * Stores the three pointers as given, without dereferencing them or taking ownership of what they
 * reach.
 */
#include "wardhost/kernel/KernelStandIns.h"

#include <utility>

CNetworkFilter::CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                               WebFilter::CWebFilter* webFilter)
    : m_firewall(firewall), m_mailMonitor(mailMonitor), m_webFilter(webFilter) {}
