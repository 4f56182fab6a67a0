// Keeps the shared data buffers of one test process apart from those of every other test running
// at the same time: a DDS domain and a computer name of its own, on the loopback interface, joined
// with the tests' throwaway identity.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "DvEmulateDcom.h"
#include "identity.h"
#include "support/test_domain.h"

// Call before the first CoInit of the process. The domain id also goes to DVEMULATEDCOM_DOMAIN
// and the identity to DVEMULATEDCOM_IDENTITY, so the programs the test starts join the same
// domain with the same identity.
inline int isolate_dcom(bool own_computer_name) {
    unsetenv("CYCLONEDDS_URI");
    setenv(dvdcom::kIdentityVariable, MX620_TEST_IDENTITY, 1);
    const int domain = test_domain();
    setenv("DVEMULATEDCOM_DOMAIN", std::to_string(domain).c_str(), 1);
    dvdcom::DcomOptions options;
    options.domain_id = domain;
    options.force_loopback = true;
    if (own_computer_name) {
        // Appended, not prefixed: a literal + temporary draws a false -Wrestrict from g++ 12 at -O2.
        options.computer_name = "t";
        options.computer_name += std::to_string(getpid());
    }
    dvdcom::ConfigureDcom(options);
    return domain;
}
