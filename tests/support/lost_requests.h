// Requests lost on the link between the processors: while a LostRequests lives, the application's
// message channel drops the request records (a2p_T) it is told to, as a corrupted frame would be
// dropped, and passes everything else on.
#pragma once

namespace fwtest {

class LostRequests {
  public:
    LostRequests();
    ~LostRequests();
    LostRequests(const LostRequests&) = delete;
    LostRequests& operator=(const LostRequests&) = delete;

    // The next request the application sends is lost.
    void lose_next();
    // Requests lost so far.
    int lost() const;
};

}  // namespace fwtest
