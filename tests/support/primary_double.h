// A stand-in for the primary's reply while the link between the processors is not built: after
// each 200 ms it reports, for every stream, the stage that its mode's masks ask for as the stage at
// right of way (ENG 33 and the per-stream stage bytes) and the phases that lost right of way as
// terminating (ENG 36). A stream stays in its stage while the hold set holds a phase of it that is
// not in the termination set; otherwise it moves at once to the next requested stage in stage
// order. Start-up is reported complete after a given number of calls.
#pragma once

namespace fwtest {

// Forgets the reported stages; start-up completes on the given call.
void primary_double_reset(int startup_calls);
// One reply, after a call of the 200 ms entry.
void primary_double_step();

}  // namespace fwtest
