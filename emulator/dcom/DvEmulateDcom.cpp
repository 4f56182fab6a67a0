// The library's start and end for a caller, and the emulations: a buffer claimed and released,
// joins, and the emulations that run.
#include "dcom_domain.h"

namespace dvdcom {

DvEmulateDcom::DvEmulateDcom() : caller_(std::make_unique<Caller>()) {}

// ShutdownOwnedDataBuffer takes the domain mutex itself, so it runs before the lock here. However
// many CoInit calls are still open, the domain is released once, because only the first of them
// acquired it.
DvEmulateDcom::~DvEmulateDcom() {
    ShutdownOwnedDataBuffer();
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->init_count > 0) {
        caller_->release_request_slots(domain);
        domain.release();
    }
}

int DvEmulateDcom::CoInit() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    // Only this caller's first CoInit takes a reference on the domain. When that fails the count
    // stays 0, so the next CoInit tries again.
    if (caller_->init_count == 0 && !domain.acquire())
        return 0;
    ++caller_->init_count;
    return 1;
}

void DvEmulateDcom::CoUninit() {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing))
        return;
    if (--caller_->init_count > 0)
        return;
    // The lock is given up because ShutdownOwnedDataBuffer takes the same mutex.
    lock.unlock();
    ShutdownOwnedDataBuffer();
    lock.lock();
    // The guard leaves state_guards before the waiter is removed, since take_states sets every
    // guard in that list. All of this precedes domain.release(), which may delete the participant.
    if (caller_->state_waiter.waitset > 0 && domain.participant != 0) {
        std::erase(domain.state_guards, caller_->state_waiter.guard);
        caller_->state_waiter.remove();
    }
    caller_->state_waiter = Waiter{};
    caller_->release_request_slots(domain);
    caller_->joins.clear();
    caller_->controls.clear();
    domain.release();
}

// Claims in three steps: announce the buffer unconfirmed, wait for rival claims, then confirm or
// withdraw. The mutex is free during both waits so that other calls can go on; the claiming flag
// meanwhile refuses a second setup by this caller.
int DvEmulateDcom::SetupOwnedDataBuffer(const std::string& configuration,
                                        const std::vector<std::string>& input_names,
                                        const std::vector<std::string>& output_names) {
    Domain& domain = the_domain();
    auto buffer = std::make_unique<OwnedBuffer>();
    Clock::time_point settled;
    {
        std::lock_guard lock(domain.mutex);
        if (caller_->owned != nullptr || caller_->claiming ||
            !caller_->entered(domain, Caller::Take::kNothing))
            return 0;
        if (configuration.empty() || configuration.size() >= static_cast<std::size_t>(kConfigurationSize))
            return 0;
        caller_->claiming = true;
        // Counted from the domain's creation, so a process whose domain has been up that long does
        // not wait.
        settled = domain.created + kDiscoverySettle;
    }
    buffer->configuration = configuration;
    // Always kLineCount entries, because write_emulation reads every index without checking the
    // size.
    buffer->input_names.assign(kLineCount, std::string());
    buffer->output_names.assign(kLineCount, std::string());
    for (std::size_t i = 0; i < std::min<std::size_t>(input_names.size(), kLineCount); ++i) {
        buffer->input_names[i] = input_names[i];
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(output_names.size(), kLineCount); ++i) {
        buffer->output_names[i] = output_names[i];
    }
    remove_stale_segments();
    while (Clock::now() < settled)
        std::this_thread::sleep_for(kWaitStep);

    {
        std::lock_guard lock(domain.mutex);
        // Taken after the settling wait, right before the announcement, since the claim time and
        // incarnation decide which of two unconfirmed claims came first.
        buffer->incarnation = new_incarnation();
        buffer->claim_time = wall_clock_ns();
        domain.write_emulation(*buffer);
    }
    const auto window_end = Clock::now() + kClaimWindow;
    while (Clock::now() < window_end)
        std::this_thread::sleep_for(kWaitStep);

    std::lock_guard lock(domain.mutex);
    caller_->claiming = false;
    // Takes from every reader whatever the arrival counts say, so that claims received during the
    // window are in the map before the rivals are counted.
    domain.drain(true);
    int others = 0;
    bool same_configuration = false;
    const std::string here = lower(domain.computer);
    const EmulationKey own{domain.computer, configuration, buffer->incarnation};
    for (const auto& [key, entry] : domain.emulations) {
        if (key == own || lower(entry.computer) != here)
            continue;
        // A confirmed emulation always counts; an unconfirmed one only when it claimed first.
        if (!entry.confirmed && !claimed_before(entry, buffer->claim_time, buffer->incarnation))
            continue;
        ++others;
        if (entry.configuration == configuration)
            same_configuration = true;
    }
    // With 7 others this emulation becomes the eighth and is accepted; with 8 it is refused.
    if (same_configuration || others >= kMaxEmulationsPerComputer) {
        domain.withdraw(*buffer);
        return 0;
    }
    buffer->confirmed = true;
    gate_owned(buffer->incarnation, true);  // before it is announced: requests for it come at once
    fill_key(buffer->state, domain.computer, configuration, buffer->incarnation);
    // A zero would mean an input driven to off, so all lines start as not driven.
    std::memset(buffer->state.inputs, kNotDriven, kLineCount);
    // Ready with its first state before the emulation is announced, so that no reader finds it
    // half made.
    buffer->local = create_local_state(buffer->incarnation);
    // Remembered apart from the pointer: write_state may give up a damaged mapping and null it,
    // yet remove_local must still unlink the segment's name.
    buffer->made_state = buffer->local != nullptr;
    if (buffer->local != nullptr)
        publish_local_state(*buffer->local, buffer->state);
    buffer->requests = create_local_requests(buffer->incarnation);
    buffer->made_requests = buffer->requests != nullptr;
    buffer->last_refresh = Clock::now();
    // Started before write_state, which hands the sample to the sender only when it is running.
    domain.sender.start();
    domain.write_emulation(*buffer);
    domain.write_state(*buffer);
    // The map holds a plain pointer while caller_ owns the buffer; moving the unique_ptr does not
    // change the address. The entry must be gone before the buffer is freed.
    domain.owned[buffer->incarnation] = buffer.get();
    caller_->owned = std::move(buffer);
    // Drained again now that the buffer is in domain.owned, where drives and pacing requests look
    // up their target.
    domain.drain(true);
    return 1;
}

// Does nothing without an owned buffer, so a repeated call is harmless. The order matters:
// withdraw sends the last states and drops the map's pointer, then the segments go, then the
// buffer is freed.
void DvEmulateDcom::ShutdownOwnedDataBuffer() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr)
        return;
    if (domain.participant != 0) {
        OwnedBuffer& buffer = *caller_->owned;
        buffer.pacing_waiter.remove();
        domain.withdraw(buffer);
    }
    domain.remove_local(*caller_->owned);
    caller_->owned.reset();
}

int DvEmulateDcom::JoinEmulatorDataBuffer(const std::string& server, const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const Caller::Key k = caller_->key(domain, server, configuration);
    const EmulationEntry* entry = domain.find_running(k.first, k.second);
    if (entry == nullptr)
        return 0;
    // Keeps the key of this very run, incarnation included. Joining again replaces it with the run
    // found now.
    caller_->joins[k] = entry->key;
    return 1;
}

void DvEmulateDcom::DisconnectEmulatorDataBuffer(const std::string& server,
                                                 const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    caller_->joins.erase(caller_->key(domain, server, configuration));
}

void DvEmulateDcom::UnlinkServer(const std::string& server) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    const std::string wanted = lower(server.empty() ? domain.computer : server);
    // The server part of a join's key is compared in lower case, so "PC1" also releases joins made
    // as "pc1".
    std::erase_if(caller_->joins, [&](const auto& join) { return join.first.first == wanted; });
}

int DvEmulateDcom::GetConfigurationList(const std::string& server, std::string& text) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    text.clear();
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const std::string wanted = lower(server.empty() ? domain.computer : server);
    std::vector<std::string> names;
    for (const auto& [key, entry] : domain.emulations) {
        if (entry.confirmed && lower(entry.computer) == wanted)
            names.push_back(entry.configuration);
    }
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, hence the sort. B, A, B gives the text "A,B" and
    // the result 2: names are counted, not entries.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    text = JoinNameList(names);
    return static_cast<int>(names.size());
}

int DvEmulateDcom::IsConfigurationActive(const std::string& server, const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    return caller_->target(domain, server, configuration) != nullptr ? 1 : 0;
}

}  // namespace dvdcom
