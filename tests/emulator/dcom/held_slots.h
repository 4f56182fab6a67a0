// Holds every participant slot of a DDS domain on this computer, as the programs of another user
// joining that domain would: a UDP socket on one port of each slot, its discovery port or the
// data port after it (the library takes a slot only when both are free).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"

class HeldSlots {
  public:
    enum class Port { Discovery, Data };

    explicit HeldSlots(int domain, Port port = Port::Discovery) {
        for (int index = 0; index < dvdcom::kParticipantSlots; ++index) {
            const int number = dvdcom::ParticipantPort(domain, index) + (port == Port::Data ? 1 : 0);
            const int fd = bind_port(number);
            if (fd >= 0)
                sockets_.push_back(fd);
        }
    }
    ~HeldSlots() {
        for (int fd : sockets_)
            close(fd);
    }
    HeldSlots(const HeldSlots&) = delete;
    HeldSlots& operator=(const HeldSlots&) = delete;

    // Every slot held by this object's own sockets.
    bool all_held() const { return sockets_.size() == static_cast<std::size_t>(dvdcom::kParticipantSlots); }

  private:
    // A socket bound on that port. A port another program has for a moment (a socket on a passing
    // port the system gave it) is asked for again until it is free: a slot whose holder leaves
    // before the start that should find it taken would make that start find it free instead.
    static int bind_port(int number) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(number));
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return fd;
            close(fd);
            if (std::chrono::steady_clock::now() > give_up)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<int> sockets_;
};
