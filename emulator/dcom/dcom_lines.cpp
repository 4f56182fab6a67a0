// Line states and names: an emulation's names and outputs, the owner's published states and the
// inputs the outside program drives.
#include "dcom_domain.h"

namespace dvdcom {

// Serves both name getters. The text is cleared before any check, so a call that fails leaves it
// empty, not with names from an earlier call. On success the result is the number of lines, not
// the length of the text.
int DvEmulateDcom::Caller::line_names(const std::string& server, const std::string& configuration, int kind,
                                      std::string& text) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    text.clear();
    if (!entered(domain, Take::kArrived))
        return 0;
    const EmulationEntry* entry = target(domain, server, configuration);
    if (entry == nullptr)
        return 0;
    text = join_names(kind == kOutputLine ? entry->output_names : entry->input_names);
    return kLineCount;
}

int DvEmulateDcom::GetOutputNames(const std::string& server, const std::string& configuration,
                                  std::string& text) {
    return caller_->line_names(server, configuration, kOutputLine, text);
}

int DvEmulateDcom::GetInputNames(const std::string& server, const std::string& configuration,
                                 std::string& text) {
    return caller_->line_names(server, configuration, kInputLine, text);
}

int DvEmulateDcom::GetIoLineOffset(const std::string& server, const std::string& configuration, int kind,
                                   const std::string& name) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    // Failure is -1 here, because 0 is the offset of the first line. An empty name is refused, as
    // it would otherwise match the first line that has no name.
    if (name.empty() || (kind != kOutputLine && kind != kInputLine) ||
        !caller_->entered(domain, Caller::Take::kArrived))
        return -1;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return -1;
    const auto& names = kind == kOutputLine ? entry->output_names : entry->input_names;
    // The first match wins when two lines share a name. A name found third in the list gives
    // offset 2.
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

int DvEmulateDcom::GetOutputStates(const std::string& server, const std::string& configuration,
                                   std::uint8_t* states, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (states == nullptr || !valid_range(offset, count) || !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    // Only an emulation this caller has joined is looked at; the input calls below go through
    // target_state and need no entry in joins.
    auto it = caller_->joins.find(caller_->key(domain, server, configuration));
    if (it == caller_->joins.end())
        return 0;
    const DvDcom_State* state = domain.find_state(it->second);
    if (state == nullptr)
        return 0;
    std::memcpy(states, state->lines + offset, static_cast<std::size_t>(count));
    return 1;
}

int DvEmulateDcom::GetOwnedInputStates(std::uint8_t* states, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr || states == nullptr || count <= 0 ||
        !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    // A count above kLineCount copies kLineCount values and leaves the rest of the caller's array
    // as it was.
    std::memcpy(states, caller_->owned->state.inputs, static_cast<std::size_t>(std::min(count, kLineCount)));
    // WaitForPacing counts waiting inputs as something to take, so it would keep returning at once
    // if this stayed set after the inputs were read.
    caller_->owned->inputs_waiting = false;
    domain.refresh_unless_paced(*caller_->owned);
    return 1;
}

int DvEmulateDcom::SetOwnedOutputStates(const std::uint8_t* states, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr || states == nullptr || count <= 0 ||
        !caller_->entered(domain, caller_->paced_owner() ? Caller::Take::kNotPacing : Caller::Take::kArrived))
        return 0;
    OwnedBuffer& buffer = *caller_->owned;
    for (int i = 0; i < std::min(count, kLineCount); ++i) {
        // Any nonzero value is stored as 1 before the comparison, so 255 written over 1 is no
        // change. The dirty mark is only set here, never cleared, since an earlier change may
        // still be unpublished.
        const std::uint8_t value = states[i] != 0 ? 1 : 0;
        if (buffer.state.lines[i] != value) {
            buffer.state.lines[i] = value;
            buffer.dirty = true;
        }
    }
    domain.refresh_unless_paced(buffer);
    return 1;
}

int DvEmulateDcom::SetInputStates(const std::string& server, const std::string& configuration,
                                  const std::uint8_t* values, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (values == nullptr || !valid_range(offset, count))
        return 0;
    // The owner drops a drive with any other value whole, and the values are kept for the next.
    if (std::any_of(values, values + count, [](std::uint8_t v) { return v > 1 && v != kNotDriven; }))
        return 0;
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = nullptr;
    const DvDcom_State* state = caller_->target_state(domain, server, configuration, &entry);
    if (state == nullptr)
        return 0;
    // The control entry holds this caller's own picture of all the inputs, so a call that sets a
    // few lines can still send the whole set.
    auto [it, is_new] = caller_->controls.try_emplace(entry->key);
    Caller::Control& control = it->second;
    // Start from what the emulation reports when another program drove it since.
    if (is_new || state->input_seq > control.input_seq) {
        // If this caller's number is 3 and the emulation reports 7, the reported inputs replace
        // the kept ones and the drive goes out as 8. With 3 reported or less, the kept values
        // stand, so two quick calls on different ranges both survive although the state has not
        // caught up.
        std::memcpy(control.inputs.data(), state->inputs, kLineCount);
        control.input_seq = std::max(control.input_seq, state->input_seq);
    }
    std::memcpy(control.inputs.data() + offset, values, static_cast<std::size_t>(count));
    DvDcom_InputDrive sample{};
    fill_key(sample, entry->computer, entry->configuration, entry->incarnation);
    // The number is used up even when the write below fails, and the values stay in the control
    // entry for the next call.
    sample.seq = ++control.input_seq;
    std::memcpy(sample.values, control.inputs.data(), kLineCount);
    return dds_write(domain.writers[kInputTopic], &sample) == DDS_RETCODE_OK ? 1 : 0;
}

int DvEmulateDcom::GetDrivenInputStates(const std::string& server, const std::string& configuration,
                                        std::uint8_t* values, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (values == nullptr || !valid_range(offset, count) || !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const DvDcom_State* state = caller_->target_state(domain, server, configuration);
    if (state == nullptr)
        return 0;
    // These are the inputs the emulation reports, not the ones this caller last sent, so a drive
    // just made may not show yet.
    std::memcpy(values, state->inputs + offset, static_cast<std::size_t>(count));
    return 1;
}

}  // namespace dvdcom
