// External pacing: the outside program's grants and the owner's taking and reporting of them.
#include "dcom_domain.h"

namespace dvdcom {

namespace {

// Cycles granted and not yet run or cancelled. A grant built on an old view of the emulation (a
// second program's) can leave the total granted below what was run already: then none are due,
// rather than the difference wrapping round to a huge count.
std::uint64_t cycles_due(std::uint64_t granted_total, std::uint64_t accounted_total) {
    return granted_total > accounted_total ? granted_total - accounted_total : 0;
}

// Something for the engine to take: cycles granted and not yet run, a change of mode, or an input
// drive.
bool pacing_waiting(const OwnedBuffer& buffer) {
    return buffer.state.granted_total > buffer.state.accounted_total ||
           buffer.state.mode != buffer.handed_mode || buffer.inputs_waiting;
}

}  // namespace

int DvEmulateDcom::WaitForPacing(int timeout_ms) {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing) || caller_->owned == nullptr ||
        domain.participant == 0)
        return 0;
    OwnedBuffer* buffer = caller_->owned.get();
    if (!buffer->pacing_waiter.ready(domain.participant, domain.readers[kPacingTopic],
                                     domain.readers[kInputTopic]))
        return 0;
    // The DDS arrivals of pacing requests and input drives (whose listener wakes this wait on the
    // pacing word, see Domain::create) and the requests written into the segment by programs on
    // this computer (mapped while this wait watches: see unlocked_watchers).
    LocalRequests* const requests = buffer->requests;
    const Domain::UnlockedWatch watching(domain);
    const auto watch = [&] {
        return domain.arrivals[kPacingTopic].load(std::memory_order_acquire) +
               domain.arrivals[kInputTopic].load(std::memory_order_acquire) +
               (requests != nullptr ? requests->changes.load(std::memory_order_acquire) : 0);
    };
    return buffer->pacing_waiter.wait(
               lock, watch, timeout_ms, buffer->ran_cycles ? kOwnerSpin : std::chrono::microseconds(0),
               [&](bool all) { domain.drain(all); }, [&] { return pacing_waiting(*buffer); },
               [&] { return caller_->owned.get() == buffer && domain.participant != 0; },
               [&](bool entering) {
                   // Counted in the request segment while asleep on its word, so that a program
                   // here that writes a request wakes this wait (see write_request); counted out
                   // only while the buffer is still this caller's (else its segment may be gone).
                   if (requests == nullptr || (!entering && caller_->owned.get() != buffer))
                       return;
                   if (entering) {
                       requests->owner_asleep.fetch_add(1, std::memory_order_seq_cst);
                   } else {
                       requests->owner_asleep.fetch_sub(1, std::memory_order_seq_cst);
                   }
               },
               domain.words_for(kPacingTopic, requests != nullptr ? &requests->owner_word : nullptr))
               ? 1
               : 0;
}

int DvEmulateDcom::GetExecutionParameters(const std::string& server, const std::string& configuration,
                                          int& mode, int& count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    mode = 0;
    count = 0;
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    if (server.empty() && configuration.empty()) {
        if (caller_->owned == nullptr)
            return 0;
        OwnedBuffer& buffer = *caller_->owned;
        mode = buffer.state.mode;
        buffer.handed_mode = mode;
        buffer.handed_base = buffer.state.accounted_total;
        buffer.handed_out = 0;
        if (mode != 0) {
            buffer.handed_out = static_cast<int>(std::min<std::uint64_t>(
                cycles_due(buffer.state.granted_total, buffer.state.accounted_total), kMaxCyclesPerTick));
        }
        count = buffer.handed_out;
        domain.refresh_unless_paced(buffer);
        return 1;
    }
    const DvDcom_State* state = caller_->target_state(domain, server, configuration);
    if (state == nullptr)
        return 0;
    mode = state->mode;
    count = static_cast<int>(
        std::min<std::uint64_t>(cycles_due(state->granted_total, state->accounted_total), kMaxGrant));
    return 1;
}

int DvEmulateDcom::SetExecutionParameters(const std::string& server, const std::string& configuration,
                                          int mode, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    const bool own = server.empty() && configuration.empty();
    if (!caller_->entered(domain,
                          own && caller_->paced_owner() ? Caller::Take::kNotPacing : Caller::Take::kArrived))
        return 0;
    if (own) {
        if (caller_->owned == nullptr)
            return 0;
        OwnedBuffer& buffer = *caller_->owned;
        buffer.ran_cycles = buffer.handed_out > 0;
        if (buffer.handed_out > 0) {
            DvDcom_State& state = buffer.state;
            state.run_total += static_cast<std::uint64_t>(buffer.handed_out);
            state.accounted_total = std::max(
                state.accounted_total, buffer.handed_base + static_cast<std::uint64_t>(buffer.handed_out));
            buffer.handed_out = 0;
            buffer.dirty = true;
        }
        domain.refresh(buffer);
        return 1;
    }
    if (count < 0 || count > kMaxGrant)
        return 0;
    const EmulationEntry* entry = nullptr;
    const DvDcom_State* state = caller_->target_state(domain, server, configuration, &entry);
    if (state == nullptr)
        return 0;
    Caller::Control& control = caller_->controls[entry->key];
    // Go on from what the emulation has taken in, so grants of another program are not undone.
    // A total that far on comes from a damaged or hostile peer: refused, so that nothing wraps.
    // A sequence number that far on is not followed (the owner keeps each writer's numbers apart).
    if (state->granted_total >= kMaxFollowedCount)
        return 0;
    if (state->granted_seq < kMaxFollowedSeq)
        control.grant_seq = std::max(control.grant_seq, state->granted_seq);
    if (control.grant_seq >= kMaxTakenCount - 1)
        return 0;  // this caller's own numbers are used up (never in practice)
    control.grant_total = std::max(control.grant_total, state->granted_total);
    DvDcom_Pacing sample{};
    fill_key(sample, entry->computer, entry->configuration, entry->incarnation);
    sample.mode = mode != 0 ? 1 : 0;
    sample.seq = ++control.grant_seq;
    if (mode != 0)
        control.grant_total += static_cast<std::uint64_t>(count);
    sample.total = control.grant_total;
    sample.writer = caller_->writer;
    control.granted_at = Clock::now();
    // On this computer the request goes into the owner's segment first, so the owner can start on
    // it while the DDS sample is still on its way; the sample follows all the same.
    // (An owner in this process has the DDS sample as soon as it is written.)
    LocalRequests* requests =
        domain.owned.count(entry->incarnation) == 0 ? domain.request_area(*entry) : nullptr;
    if (requests != nullptr) {
        if (!control.slot_tried) {
            control.slot_tried = true;
            control.request_slot = claim_request_slot(*requests, caller_->writer);
        }
        if (write_request(*requests, control.request_slot, entry->incarnation,
                          PacingRequest{sample.writer, sample.seq, sample.total, sample.mode})) {
            // The owner has it; the copy goes out without holding up this program (should it come
            // after a later request sent directly, the owner ignores it as not newer). It goes at
            // once: an owner asleep in its wait is woken by it.
            domain.sender.start();
            domain.sender.post(domain.writers[kPacingTopic], sample, true);
            return 1;
        }
    }
    return dds_write(domain.writers[kPacingTopic], &sample) == DDS_RETCODE_OK ? 1 : 0;
}

int DvEmulateDcom::GetPacingStatus(const std::string& server, const std::string& configuration,
                                   PacingStatus& status) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    status = PacingStatus{};
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const DvDcom_State* state = caller_->target_state(domain, server, configuration);
    if (state == nullptr)
        return 0;
    status.mode = state->mode;
    status.granted_seq = state->granted_seq;
    status.granted_total = state->granted_total;
    status.accounted_total = state->accounted_total;
    status.run_total = state->run_total;
    return 1;
}

int DvEmulateDcom::WaitForGrantRun(const std::string& server, const std::string& configuration,
                                   const GrantTicket& ticket, int timeout_ms) {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing) || domain.participant == 0)
        return 0;
    Waiter& waiter = caller_->state_waiter;
    if (waiter.waitset == 0) {
        if (!waiter.ready(domain.participant, domain.readers[kStateTopic]))
            return 0;
        domain.state_guards.push_back(waiter.guard);
    }
    const auto run = [&] {
        const DvDcom_State* state = caller_->target_state(domain, server, configuration);
        return state != nullptr && state->accounted_total >= ticket.total;
    };
    // The emulation's segment answers first when it runs here (mapped while this wait watches: see
    // unlocked_watchers).
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const LocalState* local = entry != nullptr ? domain.local_view(*entry).local : nullptr;
    const Domain::UnlockedWatch watching(domain);
    const auto watch = [&] {
        return domain.arrivals[kStateTopic].load(std::memory_order_acquire) +
               (local != nullptr ? local->version.load(std::memory_order_acquire) : 0);
    };
    const EmulationKey target = entry != nullptr ? entry->key : EmulationKey{};
    auto control = caller_->controls.find(target);
    const bool last_grant = control != caller_->controls.end() && control->second.grant_total == ticket.total;
    const auto spin =
        last_grant
            ? std::clamp(
                  std::chrono::duration_cast<std::chrono::microseconds>(2 * control->second.round_trip),
                  std::chrono::microseconds(kProgramSpin), std::chrono::microseconds(kProgramSpinMax))
            : kProgramSpin;
    // Counted in the owner's request segment while asleep, so that the owner's state wakes it at
    // once (counted out only while that mapping is still the domain's and whole: the domain, or
    // the emulation, may have gone during the sleep, or the segment been cut short).
    LocalRequests* const requests = entry != nullptr && domain.owned.count(target.incarnation) == 0
                                        ? domain.request_area(*entry)
                                        : nullptr;
    bool counted = false;
    const auto asleep = [&](bool entering) {
        if (requests == nullptr || entering == counted)
            return;
        auto view = domain.local_views.find(target);
        if (view == domain.local_views.end() || domain.usable_requests(view->second) != requests) {
            counted = false;  // gone, or given up (cut short)
            return;
        }
        if (entering) {
            requests->programs_asleep.fetch_add(1, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);  // before the last look at the state
        } else {
            requests->programs_asleep.fetch_sub(1, std::memory_order_seq_cst);
        }
        counted = entering;
    };
    // Asleep on the state segment's word while counted in (the owner wakes it after each state).
    const bool done = waiter.wait(
        lock, watch, timeout_ms, spin, [&](bool all) { domain.drain(all); }, run,
        [&] { return caller_->init_count != 0 && domain.participant != 0; }, asleep,
        domain.words_for(kStateTopic, local != nullptr && requests != nullptr ? &local->word : nullptr));
    if (done && last_grant) {
        // Found again: the wait may have slept while the entries changed.
        control = caller_->controls.find(target);
        if (control != caller_->controls.end())
            control->second.round_trip = Clock::now() - control->second.granted_at;
    }
    return done ? 1 : 0;
}

int DvEmulateDcom::GetLastGrant(const std::string& server, const std::string& configuration,
                                GrantTicket& ticket) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    ticket = GrantTicket{};
    if (!caller_->entered(domain, Caller::Take::kNothing))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return 0;
    auto it = caller_->controls.find(entry->key);
    if (it == caller_->controls.end())
        return 0;
    ticket.seq = it->second.grant_seq;
    ticket.total = it->second.grant_total;
    return 1;
}

}  // namespace dvdcom
