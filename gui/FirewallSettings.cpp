/*
 * Hands out the installed settings object or, while none is set, a plain one whose handlers do
 * nothing; neither is deleted here.
 */
#include "gui/FirewallSettings.h"

#include <atomic>

namespace {
CFirewallSettings g_plainSettings;
std::atomic<CFirewallSettings*> g_settings{nullptr};
}  // namespace

CFirewallSettings& CFirewallSettings::Instance() {
    CFirewallSettings* settings = g_settings.load();
    return settings ? *settings : g_plainSettings;
}

void CFirewallSettings::SetInstance(CFirewallSettings* settings) {
    g_settings = settings;
}
