// Requests lost on the link between the processors: while a LostRequests lives, the application's
// message channel drops the request records (a2p_T) it is told to, as a corrupted frame would be
// dropped, or lets one through spoiled on the wire after it was framed, and passes everything else
// on.
#pragma once

namespace fwtest {

// How a request's frame is spoiled after the application framed it (at: the fault's parameter).
enum class FrameFault {
    dropped,          // it never reaches the wire
    payload_flipped,  // every bit of payload byte at inverted: its sum fails
    header_flipped,   // every bit of frame byte at inverted (start byte, type, reserved, sub-address)
    wrong_length,     // its length field says at bytes more (fewer when negative)
    cut,              // only its first at bytes reach the wire
    short_request,    // a whole frame of the request's first at bytes (fewer than a request has)
};

class LostRequests {
  public:
    LostRequests();
    ~LostRequests();
    LostRequests(const LostRequests&) = delete;
    LostRequests& operator=(const LostRequests&) = delete;

    // The next request the application sends is lost.
    void lose_next();
    // The next request the application sends reaches the wire spoiled.
    void spoil_next(FrameFault fault, int at);
    // Requests lost or spoiled so far.
    int lost() const;
};

}  // namespace fwtest
