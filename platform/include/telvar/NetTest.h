// For tests of the packet filter and the traffic kit: the backend they run on, and a network of their own
// for the netfilter backend, so that its iptables chains and proxy touch nothing of the machine's.
#pragma once

#include <string>

namespace Telvar::NetTest {

// Sets HKLM "Software\Telvar Fullguard" "TrafficFilterBackend" ("test" or "netfilter"); false when the
// key cannot be written.
bool SetTrafficFilterBackend(const wchar_t* name);

// Moves the calling thread (and the threads and processes it starts later) into a network namespace of
// its own with the loopback up, and chooses the netfilter backend. False, with the reason, when the
// system refuses: not root, no iptables, no namespaces.
bool EnterPrivateNetwork(std::string& why);

}  // namespace Telvar::NetTest
