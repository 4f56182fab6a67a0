// The Cyclone DDS configuration the library uses when the user gives none: every packet stays on
// this computer (unicast discovery over 127.0.0.1, no multicast).
#pragma once

namespace dvdcom {

extern const char* const kLoopbackConfig;

// Whether the user's Cyclone DDS configuration (the value of CYCLONEDDS_URI: XML text and files,
// "," separated) has a Security section of its own: then its settings are the participant's, in
// place of the user's identity. A file that cannot be read counts as none.
bool configuration_has_security(const char* uri);

}  // namespace dvdcom
