// Requests lost on the link between the processors: while a LostRequests lives, the application's
// message channel drops the request records (a2p_T) it is told to, as a corrupted frame would be
// dropped, or lets one through spoiled on the wire after it was framed, and passes everything else
// on. It also counts the primary's replies that the application takes from the link.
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
    // Three empty records back to back over the payload from its byte at (each BB 04 00 and six
    // zero bytes: a whole record of the right sum, of type 0), and then:
    heads_bad_sum,  // the frame's sum made wrong (its low bit inverted)
    heads_cut,      // the frame cut inside the third: two whole ones and the start of the third
    split,          // only its first at bytes reach the wire; the rest goes in front of the next frame
};

// The bytes the three empty records of FrameFault::heads_bad_sum and heads_cut take.
constexpr int FRAME_FAULT_HEADS_SIZE = 27;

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
    // The primary's replies (p2a) the application has taken so far.
    int replies() const;
};

}  // namespace fwtest
