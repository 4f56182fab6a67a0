// The Cyclone DDS configuration the library uses when the user gives none: every packet stays on
// this computer (unicast discovery over 127.0.0.1, no multicast).
#pragma once

namespace dvdcom {

extern const char* const kLoopbackConfig;

}  // namespace dvdcom
