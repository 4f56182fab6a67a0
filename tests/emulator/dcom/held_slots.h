// Holds every participant slot of a DDS domain on this computer, as the programs of another user
// joining that domain would: a UDP socket on the discovery port of each slot.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "DvEmulateDcom.h"

class HeldSlots {
  public:
    explicit HeldSlots(int domain) {
        for (int index = 0; index < dvdcom::kParticipantSlots; ++index) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(dvdcom::ParticipantPort(domain, index)));
            if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                sockets_.push_back(fd);
            } else if (fd >= 0) {
                close(fd);  // taken already (by another test's program): held all the same
            }
        }
    }
    ~HeldSlots() {
        for (int fd : sockets_)
            close(fd);
    }
    HeldSlots(const HeldSlots&) = delete;
    HeldSlots& operator=(const HeldSlots&) = delete;

  private:
    std::vector<int> sockets_;
};
