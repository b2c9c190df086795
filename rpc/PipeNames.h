// The fixed names of the system's five pipes.
#pragma once

namespace QarvinAV {

// ServiceRpc, served by the core service.
inline constexpr const char* CorePipeName = "\\\\.\\rwnc\\IeekoiDN-Spmp-656256Q0-6LNQ-2s4d-MBG8-990GN00Y6NOW";
// FireWallRpc, served by the core service.
inline constexpr const char* FireWallPipeName =
    "\\\\.\\pipe\\QarvinAV-FW-45EE6FE9-0BCC-4360-9BD6-5B2F9AB0FBAB";
// FireWallEvents: the core service listens, each user interface connects and runs the processor.
inline constexpr const char* FireWallEventsPipeName =
    "\\\\.\\pipe\\QarvinAV-FWCB-1DF95CCC-20A3-429b-8DFC-B3283D2B235E";
// AuxServiceRpc, served by the auxiliary service.
inline constexpr const char* AuxPipeName = "\\\\.\\pipe\\QarvinAV-Aux-CE897A7D-C088-436e-BA58-2BFCCB13EC4F";
// GUIRpc callbacks, served by the user interface.
inline constexpr const char* GuiCallbackPipeName =
    "\\\\.\\pipe\\QarvinAV-NF-06370D04-BE6A-4c59-89E8-4C35F416A2D5";

}  // namespace QarvinAV
