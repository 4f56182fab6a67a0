// The DDS Security identity the library joins its domain with, so that only the programs of this
// user take part: every participant proves its identity (certificate of the user's own CA), is
// granted the emulation topics by permissions signed by that CA, and signs every message it
// sends; a participant without them is refused.
//
// At the first start of a user's first program the identity is made (OpenSSL; elliptic-curve
// P-256 keys) in a folder of that user alone (0700, every file 0600):
//   ca_cert.pem, ca_key.pem              the user's CA (it signs the rest)
//   identity_cert.pem, identity_key.pem  the identity every program of the user shows
//   governance.xml, governance.p7s       the domain rules, and the same signed by the CA
//   permissions.xml, permissions.p7s     what the identity may do, and the same signed
// It is made in a temporary folder beside it and renamed into place, so that programs starting
// at the same moment all end up with the same identity. Copying the folder to another computer
// lets the user's programs there join too.
#pragma once

#include <string>

#include "dds/dds.h"

namespace dvdcom {

// Names the identity folder in place of the default (tests give their programs a throwaway one).
inline constexpr const char* kIdentityVariable = "DVEMULATEDCOM_IDENTITY";

struct IdentityFiles {
    std::string folder;
    std::string ca_certificate;  // the identity CA and the permissions CA
    std::string certificate;
    std::string private_key;
    std::string governance;   // signed
    std::string permissions;  // signed
};

// DVEMULATEDCOM_IDENTITY when set, else "Dorvan plc/Quarn Emulator/DdsIdentity" in the user's
// data folder ($XDG_DATA_HOME, else ~/.local/share), beside the emulator's ini file.
std::string identity_folder();

// The identity in the folder, made first when the folder does not exist. False, with the reason
// in error, when it could not be made or is not complete (a folder that exists is never changed
// but for its permissions, which are narrowed to this user alone).
bool ensure_identity(const std::string& folder, IdentityFiles& files, std::string& error);

// Sets the participant QoS properties that make a participant join with the identity.
void set_security_properties(dds_qos_t* qos, const IdentityFiles& files);

}  // namespace dvdcom
