// A DDS domain for one test process alone. Tests run in parallel, each with its programs in a
// domain of its own; a domain taken from the process id alone is shared now and then by two
// processes whose ids differ by a multiple of the range, and then one's participants take the
// other's slots or its readers see the other's samples. A domain is therefore reserved by a lock
// on a file of its own, held until the process ends (the system drops it then, also after a
// crash), so no two running test processes reserve the same one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "DvEmulateDcom.h"

// Reserves that domain for this process: true if no other running test process holds it. Each
// domain is asked for once in a process (a second lock on it would be refused).
inline bool reserve_test_domain(int domain) {
    static const char kFolder[] = "/tmp/mx620-test-domains";
    mkdir(kFolder, 01777);
    char path[64];
    std::snprintf(path, sizeof path, "%s/%d", kFolder, domain);
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as the process
}

// Whether the ports of that domain's participant slots lie apart from the ports the system hands
// out to sockets that name none (its local port range, read once). A socket of another program on
// such a passing port can take one of the domain's slots for a moment, so a test that holds every
// slot, or counts them, is told a false number now and then.
inline bool domain_apart_from_passing_ports(int domain) {
    static const std::pair<int, int> passing = [] {
        std::pair<int, int> range{32768, 60999};  // the system's default when it cannot be read
        if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            int low = 0, high = 0;
            if (std::fscanf(file, "%d %d", &low, &high) == 2)
                range = {low, high};
            std::fclose(file);
        }
        return range;
    }();
    const int first = dvdcom::ParticipantPort(domain, 0);
    const int last = dvdcom::ParticipantPort(domain, dvdcom::kParticipantSlots - 1) + 1;  // its data port
    return last < passing.first || first > passing.second;
}

// The domain of this test process, 1-230, reserved for it: the first free one from a start taken
// from the process id, among the domains apart from passing ports first and then among the rest.
// The domain this user's own programs take by default is left out, so tests never join an
// emulation the user is running. The same domain for every call of the process.
inline int test_domain() {
    static const int domain = [] {
        const int count = dvdcom::kMaxDomainId;
        const int own = dvdcom::DefaultDomainForUser(getuid());
        const int start = static_cast<int>(getpid() % count);
        for (const bool apart : {true, false}) {
            for (int i = 0; i < count; ++i) {
                const int domain = 1 + (start + i) % count;
                if (domain != own && domain_apart_from_passing_ports(domain) == apart &&
                    reserve_test_domain(domain))
                    return domain;
            }
        }
        return 1 + start;  // every one held: share one rather than not run
    }();
    return domain;
}
