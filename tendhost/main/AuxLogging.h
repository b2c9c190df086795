// The auxiliary service's logging set-up: tendhost.log for the service and its components (the updater's
// "update" logger among them), tendhost.rpc.log for the calls, and the "DebugLog" switch.
#pragma once

// Run once at the start of the entry, after the crash handler.
void SetUpAuxLogging();
