// The DDS domain of the process: its creation and deletion, the samples taken from its readers and
// the owners' samples written.
#include "dcom_domain.h"

namespace dvdcom {

Domain& the_domain() {
    static Domain domain;
    return domain;
}

namespace {

int domain_id_from_environment() {
    const char* text = std::getenv("DVEMULATEDCOM_DOMAIN");
    if (text == nullptr || *text == '\0')
        return -1;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        if (value > kMaxDomainId)
            return -1;
    }
    return value;
}

// What the readers keep of other programs' samples is bounded where the DDS library stores a
// sample, before it makes an instance for it (a topic filter, which the library applies there):
// - announcements and states: the instances a reader holds, at most kMaxReaderInstances each
//   (a real use stays far below: a handful of computers of at most 8 emulations each); an
//   instance leaves the count when its last sample, the one that says it is no longer alive, has
//   been taken;
// - input drives and pacing requests: only those for a buffer this process owns.
// A sample the gate refuses is dropped as if it had never come (and, unlike a sample refused by
// QoS resource limits, it does not hold up the delivery of the other writers' samples until the
// reader makes room). The gates are taken on the library's receive threads while it holds a
// reader's lock: their mutex is taken last, and nothing is called while holding it.
constexpr std::size_t kMaxReaderInstances = 2 * kMaxEntries;

struct ReaderGates {
    std::mutex mutex;
    std::set<dds_instance_handle_t> instances[2];  // kEmulationTopic, kStateTopic
    std::set<std::uint64_t> owned;                 // incarnations of the buffers owned here
};

ReaderGates& reader_gates() {
    static ReaderGates* const gates = new ReaderGates;  // the library's threads may outlive statics
    return *gates;
}

bool admit_instance(const dds_sample_info_t* info, void* arg) {
    auto& instances = *static_cast<std::set<dds_instance_handle_t>*>(arg);
    std::lock_guard lock(reader_gates().mutex);
    if (instances.count(info->instance_handle) != 0)
        return true;
    if (instances.size() >= kMaxReaderInstances)
        return false;
    instances.insert(info->instance_handle);
    return true;
}

template <typename Sample>
bool for_owned_buffer(const void* sample, void*) {
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    return gates.owned.count(static_cast<const Sample*>(sample)->incarnation) != 0;
}

// A taken sample that says its instance is no longer alive: the reader has dropped the instance.
void instance_gone(Topic topic, const dds_sample_info_t& info) {
    if (info.instance_state == DDS_IST_ALIVE || (topic != kEmulationTopic && topic != kStateTopic))
        return;
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    gates.instances[topic].erase(info.instance_handle);
}

}  // namespace

void gate_owned(std::uint64_t incarnation, bool owned) {
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    if (owned) {
        gates.owned.insert(incarnation);
    } else {
        gates.owned.erase(incarnation);
    }
}

bool Domain::acquire() {
    if (refs == 0 && !create())
        return false;
    ++refs;
    return true;
}

void Domain::release() {
    if (refs == 0)
        return;
    if (--refs == 0)
        destroy();
}

namespace {

// A reader's listener: counts the arrival and wakes the waits asleep on its word, nothing more (it
// runs inside the DDS delivery).
void count_arrival(dds_entity_t, void* arg) {
    const auto* listened = static_cast<const Domain::Listened*>(arg);
    listened->count->fetch_add(1, std::memory_order_release);
    listened->words->word.fetch_add(1, std::memory_order_seq_cst);
    if (listened->words->sleepers.load(std::memory_order_seq_cst) != 0)
        wake_word(listened->words->word, false);
}

// The UDP ports bound on this computer and the user ids that hold them, from the system's socket
// tables; false when they cannot be read.
bool bound_udp_ports(std::map<unsigned, unsigned>& holders) {
    bool known = false;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        if (!in || !std::getline(in, line))
            continue;  // not there (no IPv6) or not readable
        known = true;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
                continue;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos)
                continue;
            const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
            if (port > 0 && port <= 65535)
                holders[static_cast<unsigned>(port)] = uid;
        }
    }
    return known;
}

// How many of the domain's participant slots are taken, and by whom. A slot is two ports, its
// discovery port and the data port after it; the library takes a slot only when it can bind both,
// so a slot with either bound is taken.
struct SlotUse {
    int taken = 0;
    int own = 0;                // by this user's processes
    std::set<unsigned> others;  // the other users holding some
};

SlotUse slot_use(const std::map<unsigned, unsigned>& holders, int domain) {
    SlotUse use;
    for (int index = 0; index < kParticipantSlots; ++index) {
        const unsigned discovery = static_cast<unsigned>(ParticipantPort(domain, index));
        auto it = holders.find(discovery);
        if (it == holders.end())
            it = holders.find(discovery + 1);
        if (it == holders.end())
            continue;
        ++use.taken;
        if (it->second == getuid()) {
            ++use.own;
        } else {
            use.others.insert(it->second);
        }
    }
    return use;
}

const char* const kLibraryLines =
    "The DDS library's own lines (in the debug trace, or on standard error) may say more. ";
const char* const kOtherDomain =
    "Another domain is chosen by setting DVEMULATEDCOM_DOMAIN (0-230) in the environment of this "
    "program and of every program it is to be linked with.";

// The reason a loopback domain's participant could not be made: its slots all taken, or another.
InitFailure participant_failure(int domain, dds_return_t code) {
    const std::string number = std::to_string(domain);
    std::map<unsigned, unsigned> holders;
    if (domain >= 0 && bound_udp_ports(holders)) {
        const SlotUse use = slot_use(holders, domain);
        if (use.taken >= kParticipantSlots) {
            std::string users;
            for (unsigned uid : use.others)
                users += (users.empty() ? "" : ", ") + std::to_string(uid);
            std::string holders_text;
            if (use.own > 0)
                holders_text = std::to_string(use.own) + " by programs of yours";
            if (use.taken > use.own) {
                holders_text += (holders_text.empty() ? "" : ", ") + std::to_string(use.taken - use.own) +
                                " by programs of other users (user id " + users + ")";
            }
            std::string reason =
                "All " + std::to_string(kParticipantSlots) + " participant slots of DDS domain " + number +
                " on this computer are taken (UDP ports " + std::to_string(ParticipantPort(domain, 0)) + "-" +
                std::to_string(ParticipantPort(domain, kParticipantSlots - 1) + 1) + "): " + holders_text +
                ".";
            std::string remedy =
                "Run this program and every program it is to be linked with in another "
                "domain: set DVEMULATEDCOM_DOMAIN in their environment";
            for (int step = 1; step <= kMaxDomainId; ++step) {
                const int other = (domain + step) % (kMaxDomainId + 1);
                if (slot_use(holders, other).taken == 0) {
                    remedy += ", for example DVEMULATEDCOM_DOMAIN=" + std::to_string(other) +
                              " (its slots are free now)";
                    break;
                }
            }
            remedy +=
                ". Programs of other users can take your own domain's slots only when they are set "
                "to it.";
            return {reason, remedy};
        }
    }
    return {"Cyclone DDS could not start DDS domain " + number + " for this program (" +
                dds_strretcode(code) + ").",
            std::string(kLibraryLines) + kOtherDomain};
}

}  // namespace

bool Domain::create() {
    route_dds_log();
    computer = options.computer_name.empty() ? host_computer_name() : options.computer_name;
    int id = options.domain_id >= 0 ? options.domain_id : domain_id_from_environment();
    const char* uri = std::getenv("CYCLONEDDS_URI");
    const bool user_config = uri != nullptr && *uri != '\0' && !options.force_loopback;
    // On loopback every user has a domain of their own, so that others' programs cannot take its
    // participant slots; a configuration of the user's own names its domain itself.
    if (id < 0 && !user_config)
        id = DefaultDomainForUser(getuid());
    const dds_domainid_t domain_id = id >= 0 ? static_cast<dds_domainid_t>(id) : DDS_DOMAIN_DEFAULT;
    const std::string number = id >= 0 ? std::to_string(id) : std::string("of the configuration");
    // The participant shows the user's identity, unless the user's configuration brings security
    // settings of its own (another CA, for example), which Cyclone then applies.
    dds_qos_t* participant_qos = nullptr;
    joined = "DDS domain " + number + " (" +
             (user_config ? "the Cyclone DDS configuration " + std::string(uri)
                          : std::string("this computer only")) +
             "), ";
    if (!options.security) {
        joined += "without DDS Security";
    } else if (user_config && configuration_has_security(uri)) {
        joined += "with the identity of the configuration's Security section";
    } else {
        joined += "with the identity in " + identity_folder();
    }
    if (options.security && !(user_config && configuration_has_security(uri))) {
        IdentityFiles identity;
        std::string error;
        const std::string folder = identity_folder();
        if (!ensure_identity(folder, identity, error)) {
            failure = {"The DDS identity of your programs could not be made or used (" + error + ").",
                       "Check that the folder " + folder +
                           " and its files belong to you. When it is incomplete, move it aside: a new "
                           "identity is then made at the next start (programs on other computers that "
                           "link with this one need a copy of the new one)."};
            return false;
        }
        participant_qos = dds_create_qos();
        set_security_properties(participant_qos, identity);
    }
    if (!user_config) {
        domain = dds_create_domain(domain_id, kLoopbackConfig);
        if (domain < 0) {
            // The domain takes its participant slot when it starts.
            failure = participant_failure(id, domain);
            domain = 0;
            if (participant_qos != nullptr)
                dds_delete_qos(participant_qos);
            return false;
        }
    }
    participant = dds_create_participant(domain_id, participant_qos, nullptr);
    if (participant_qos != nullptr)
        dds_delete_qos(participant_qos);
    if (participant < 0) {
        failure = user_config ? InitFailure{"Cyclone DDS could not create the participant of this program in "
                                            "the DDS domain of your configuration (" +
                                                std::string(dds_strretcode(participant)) + ").",
                                            std::string(kLibraryLines) +
                                                "Check the Cyclone DDS configuration named by CYCLONEDDS_URI."}
                              : participant_failure(id, participant);
        participant = 0;
        destroy();
        return false;
    }

    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_listener_t* listener = dds_create_listener(nullptr);
    dds_qos_t* writer_qos = dds_create_qos();
    dds_copy_qos(writer_qos, qos);
    dds_qset_liveliness(writer_qos, DDS_LIVELINESS_AUTOMATIC, kLease);

    const dds_topic_descriptor_t* descriptors[kTopicCount] = {&DvDcom_Emulation_desc, &DvDcom_State_desc,
                                                              &DvDcom_InputDrive_desc, &DvDcom_Pacing_desc};
    const char* names[kTopicCount] = {"DvEmulateDcom_Emulation", "DvEmulateDcom_State",
                                      "DvEmulateDcom_InputDrive", "DvEmulateDcom_Pacing"};
    // The readers' gates (see ReaderGates): set on topic entities of the readers' own, so that
    // the writers' samples are not filtered.
    ReaderGates& gates = reader_gates();
    {
        std::lock_guard lock(gates.mutex);
        for (auto& instances : gates.instances)
            instances.clear();
        gates.owned.clear();
    }
    dds_topic_filter filters[kTopicCount] = {};
    filters[kEmulationTopic] = {DDS_TOPIC_FILTER_SAMPLEINFO_ARG, {}, &gates.instances[kEmulationTopic]};
    filters[kEmulationTopic].f.sampleinfo_arg = admit_instance;
    filters[kStateTopic] = {DDS_TOPIC_FILTER_SAMPLEINFO_ARG, {}, &gates.instances[kStateTopic]};
    filters[kStateTopic].f.sampleinfo_arg = admit_instance;
    filters[kInputTopic] = {DDS_TOPIC_FILTER_SAMPLE_ARG, {}, nullptr};
    filters[kInputTopic].f.sample_arg = for_owned_buffer<DvDcom_InputDrive>;
    filters[kPacingTopic] = {DDS_TOPIC_FILTER_SAMPLE_ARG, {}, nullptr};
    filters[kPacingTopic].f.sample_arg = for_owned_buffer<DvDcom_Pacing>;
    bool ok = true;
    for (int t = 0; t < kTopicCount && ok; ++t) {
        const dds_entity_t topic = dds_create_topic(participant, descriptors[t], names[t], qos, nullptr);
        const dds_entity_t reader_topic =
            topic < 0 ? topic : dds_create_topic(participant, descriptors[t], names[t], qos, nullptr);
        ok = reader_topic >= 0 && dds_set_topic_filter_extended(reader_topic, &filters[t]) == DDS_RETCODE_OK;
        // An input drive wakes an owner's paced wait as a pacing request does: both sleep on the
        // pacing topic's word.
        listened[t] = {&arrivals[t], &arrival_words[t == kInputTopic ? kPacingTopic : t]};
        dds_lset_data_available_arg(listener, count_arrival, &listened[t], false);
        readers[t] = ok ? dds_create_reader(participant, reader_topic, qos, listener) : -1;
        writers[t] = ok ? dds_create_writer(participant, topic, writer_qos, nullptr) : -1;
        ok = ok && readers[t] >= 0 && writers[t] >= 0;
    }
    dds_delete_qos(qos);
    dds_delete_qos(writer_qos);
    dds_delete_listener(listener);
    if (!ok) {
        failure = {"Cyclone DDS could not create the topics of the shared data buffers in DDS domain " +
                       number + ".",
                   std::string(kLibraryLines) + kOtherDomain};
        destroy();
        return false;
    }
    created = Clock::now();
    return true;
}

void Domain::destroy() {
    sender.stop();
    for (auto& [key, view] : local_views) {
        unmap_segment(view.local);
        unmap_segment(view.requests);
    }
    local_views.clear();
    unlocked_watchers = 0;
    unmap_retired();
    if (participant > 0)
        dds_delete(participant);
    if (domain > 0)
        dds_delete(domain);
    participant = 0;
    domain = 0;
    readers.fill(0);
    writers.fill(0);
    state_guards.clear();
    emulations.clear();
    states.clear();
    early_states.clear();
    entries_per_computer.clear();
    for (auto& map : instance_keys)
        map.clear();
    owned.clear();
}

namespace {

// Takes every sample a reader holds, a bounded number of batches at a time.
template <typename Sample, typename Handle>
void take_all(Topic topic, dds_entity_t reader, Handle&& handle) {
    constexpr int kBatch = 16;
    constexpr int kMaxBatches = 64;
    for (int batch = 0; batch < kMaxBatches; ++batch) {
        void* samples[kBatch] = {};
        dds_sample_info_t infos[kBatch];
        const int n = dds_take(reader, samples, infos, kBatch, kBatch);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            instance_gone(topic, infos[i]);
            handle(*static_cast<const Sample*>(samples[i]), infos[i]);
        }
        dds_return_loan(reader, samples, n);
        if (n < kBatch)
            return;
    }
}

// The emulation a sample is about: from the sample when it carries data, else from the instance
// it belongs to (a sample without data only says the instance's state changed), as far as this
// process keeps that instance (keep: whether it keeps a new one).
template <typename Sample, typename Keep>
bool sample_key(std::map<dds_instance_handle_t, EmulationKey>& instances, const Sample& sample,
                const dds_sample_info_t& info, EmulationKey& key, Keep&& keep) {
    if (info.valid_data) {
        key = key_of(sample);
        if (info.instance_state != DDS_IST_ALIVE) {
            instances.erase(info.instance_handle);
        } else if (instances.count(info.instance_handle) == 0 && keep(key)) {
            instances.emplace(info.instance_handle, key);
        }
        return true;
    }
    auto it = instances.find(info.instance_handle);
    if (it == instances.end())
        return false;
    key = it->second;
    if (info.instance_state != DDS_IST_ALIVE)
        instances.erase(it);
    return true;
}

std::vector<std::string> names_of(const dds_sequence_string63& sequence) {
    std::vector<std::string> names(kLineCount);
    const std::uint32_t n = std::min<std::uint32_t>(sequence._length, kLineCount);
    for (std::uint32_t i = 0; i < n; ++i)
        names[i] = field_text(sequence._buffer[i], kNameSize);
    return names;
}

}  // namespace

bool Domain::room_for(const std::string& computer_name) const {
    if (emulations.size() >= kMaxEntries)
        return false;
    auto it = entries_per_computer.find(lower(computer_name));
    return it == entries_per_computer.end() || it->second < kMaxEntriesPerComputer;
}

void Domain::forget(const EmulationKey& key) {
    auto it = emulations.find(key);
    if (it != emulations.end()) {
        auto count = entries_per_computer.find(lower(key.computer));
        if (count != entries_per_computer.end() && --count->second <= 0)
            entries_per_computer.erase(count);
        emulations.erase(it);
    }
    states.erase(key);
    early_states.erase(key);
    auto view = local_views.find(key);
    if (view != local_views.end()) {
        retire(view->second.local);
        retire(view->second.requests);
        local_views.erase(view);
    }
    for (auto& instances : instance_keys)
        std::erase_if(instances, [&](const auto& instance) { return instance.second == key; });
}

void Domain::keep_early_state(const EmulationKey& key, const DvDcom_State& state) {
    if (early_states.size() >= kMaxEarlyStates && early_states.count(key) == 0) {
        // One goes to make room (any one: an owner sends its state again within seconds).
        const EmulationKey gone = early_states.begin()->first;
        early_states.erase(early_states.begin());
        std::erase_if(instance_keys[kStateTopic],
                      [&](const auto& instance) { return instance.second == gone; });
    }
    early_states[key] = state;
}

void Domain::expire_claims() {
    const auto now = Clock::now();
    std::vector<EmulationKey> expired;
    for (const auto& [key, entry] : emulations) {
        if (!entry.confirmed && owned.count(key.incarnation) == 0 && now - entry.taken > kClaimExpiry)
            expired.push_back(key);
    }
    for (const EmulationKey& key : expired)
        forget(key);
}

void Domain::take_emulations() {
    take_all<DvDcom_Emulation>(kEmulationTopic, readers[kEmulationTopic],
                               [this](const DvDcom_Emulation& s, const dds_sample_info_t& info) {
                                   EmulationKey key;
                                   const auto keep = [&](const EmulationKey& k) {
                                       return emulations.count(k) != 0 || room_for(k.computer);
                                   };
                                   if (!sample_key(instance_keys[kEmulationTopic], s, info, key, keep))
                                       return;
                                   if (info.instance_state != DDS_IST_ALIVE) {
                                       forget(key);
                                       return;
                                   }
                                   if (!info.valid_data)
                                       return;
                                   auto it = emulations.find(key);
                                   if (it == emulations.end()) {
                                       if (!room_for(key.computer))
                                           return;  // a flood of announcements: ignored
                                       it = emulations.emplace(key, EmulationEntry{}).first;
                                       ++entries_per_computer[lower(key.computer)];
                                       it->second.taken = Clock::now();
                                       auto early = early_states.find(key);
                                       if (early != early_states.end()) {
                                           states[key] = early->second;
                                           early_states.erase(early);
                                       }
                                   }
                                   EmulationEntry& entry = it->second;
                                   entry.key = key;
                                   entry.computer = key.computer;
                                   entry.configuration = key.configuration;
                                   entry.incarnation = key.incarnation;
                                   entry.claim_time = s.claim_time;
                                   entry.confirmed = s.confirmed;
                                   entry.input_names = names_of(s.input_names);
                                   entry.output_names = names_of(s.output_names);
                               });
    expire_claims();
}

void Domain::take_states() {
    bool took = false;
    take_all<DvDcom_State>(kStateTopic, readers[kStateTopic],
                           [this, &took](const DvDcom_State& s, const dds_sample_info_t& info) {
                               took = true;
                               EmulationKey key;
                               // The instances of known emulations, and of those that may still come.
                               const auto keep = [&](const EmulationKey& k) {
                                   return emulations.count(k) != 0 || early_states.size() < kMaxEarlyStates;
                               };
                               if (!sample_key(instance_keys[kStateTopic], s, info, key, keep))
                                   return;
                               if (info.instance_state != DDS_IST_ALIVE) {
                                   states.erase(key);
                                   early_states.erase(key);
                               } else if (info.valid_data) {
                                   if (emulations.count(key) != 0) {
                                       states[key] = s;
                                   } else {
                                       keep_early_state(key, s);
                                   }
                               }
                           });
    if (took) {
        for (dds_entity_t guard : state_guards)
            dds_set_guardcondition(guard, true);
    }
}

namespace {

// The owned buffer a sample from the outside program is meant for, or null.
template <typename Sample>
OwnedBuffer* target_of(std::map<std::uint64_t, OwnedBuffer*>& owned, const std::string& computer,
                       const Sample& sample, const dds_sample_info_t& info) {
    if (!info.valid_data)
        return nullptr;  // the program left: what it gave stays in force
    auto it = owned.find(sample.incarnation);
    if (it == owned.end())
        return nullptr;
    OwnedBuffer* buffer = it->second;
    if (!field_is(sample.computer, kComputerSize, computer, true) ||
        !field_is(sample.configuration, kConfigurationSize, buffer->configuration, false)) {
        return nullptr;
    }
    return buffer;
}

}  // namespace

void Domain::take_inputs() {
    take_all<DvDcom_InputDrive>(
        kInputTopic, readers[kInputTopic], [this](const DvDcom_InputDrive& s, const dds_sample_info_t& info) {
            OwnedBuffer* buffer = target_of(owned, computer, s, info);
            if (buffer == nullptr)
                return;
            const auto* odd = std::find_if(std::begin(s.values), std::end(s.values),
                                           [](std::uint8_t v) { return v > 1 && v != kNotDriven; });
            if (odd != std::end(s.values)) {
                library_line("an input drive for " + buffer->configuration + " was dropped: line " +
                             std::to_string(odd - std::begin(s.values)) + " has the value " +
                             std::to_string(*odd) + " (0, 1 and 255, not driven, are taken)");
                return;  // damaged or hostile: none of its lines is taken
            }
            std::memcpy(buffer->state.inputs, s.values, kLineCount);
            buffer->state.input_seq = s.seq;
            buffer->dirty = true;
            buffer->inputs_waiting = true;
        });
}

namespace {

void apply_pacing(OwnedBuffer& buffer, const PacingRequest& request, bool from_segment) {
    if (request.seq >= kMaxTakenCount || request.total >= kMaxTakenCount)
        return;  // damaged or hostile: neither its mode nor its writer's number is taken
    if (!buffer.applied.admit(request.writer, request.seq))
        return;  // this writer's request was applied already (or a newer one)
    buffer.requested_here = from_segment;
    DvDcom_State& state = buffer.state;
    state.mode = request.mode != 0 ? 1 : 0;
    // A total below what is accounted for comes from a program that does not know the grants
    // before it: its mode holds, its grant is ignored. So is a total that would make more cycles
    // due than any program grants (a damaged or hostile request).
    if (request.total >= state.accounted_total && request.total - state.accounted_total <= kMaxCyclesDue) {
        state.granted_seq = request.seq;
        state.granted_total = request.total;
    }
    if (state.mode == 0)
        state.accounted_total = state.granted_total;  // user pacing cancels the rest
    buffer.dirty = true;
    if (buffer.pacing_waiter.guard > 0)
        dds_set_guardcondition(buffer.pacing_waiter.guard, true);
}

}  // namespace

void Domain::take_pacing() {
    take_all<DvDcom_Pacing>(
        kPacingTopic, readers[kPacingTopic], [this](const DvDcom_Pacing& s, const dds_sample_info_t& info) {
            OwnedBuffer* buffer = target_of(owned, computer, s, info);
            if (buffer == nullptr)
                return;
            if (s.mode > 1) {
                library_line("a pacing request for " + buffer->configuration + " was dropped: its mode is " +
                             std::to_string(s.mode) + " (0 and 1 are taken)");
                return;  // damaged or hostile: neither its mode nor its grant is taken
            }
            const PacingRequest request{s.writer, s.seq, s.total, s.mode, 0};
            const auto first = buffer->pending.cbegin();
            const bool copy =
                request.writer != 0 && std::any_of(first, first + buffer->pending_count, [&](const auto& p) {
                    return p.writer == request.writer && p.seq >= request.seq;
                });
            if (!copy)
                apply_pacing(*buffer, request, false);
        });
}

void Domain::drain(bool all, bool pacing_samples) {
    if (participant == 0)
        return;
    const auto now = Clock::now();
    if (now - last_full_drain >= kFullDrainInterval) {
        all = true;
        last_full_drain = now;
    }
    // The count is read before the take, so a sample counted after it is taken by the next drain.
    const auto due = [&](Topic topic) {
        const std::uint64_t count = arrivals[topic].load(std::memory_order_acquire);
        if (!all && count == drained[topic])
            return false;
        drained[topic] = count;
        return true;
    };
    if (due(kEmulationTopic))
        take_emulations();
    // State samples are taken when a state is looked for (find_state), and by a drain of every
    // reader. The reader gets an owner's own states too, and the drains of its paced ticks would
    // otherwise take each of them back.
    if (all && due(kStateTopic))
        take_states();
    if (due(kInputTopic))
        take_inputs();
    // The segment's requests are read before the DDS samples and applied after them: a sample
    // that is the copy of one of them waits for it, so that the requests of several programs are
    // applied in the order they were written (the newest total holds, as with the DDS samples).
    bool from_segments = false;
    for (auto& [incarnation, buffer] : owned) {
        if (buffer->requests != nullptr && segment_damaged(buffer->requests)) {
            retire(buffer->requests);  // cut short by someone: the requests come by DDS alone
            buffer->requests = nullptr;
        }
        buffer->pending_count =
            buffer->requests == nullptr
                ? 0
                : take_requests(*buffer->requests, incarnation, buffer->request_cursor, all, buffer->pending);
        from_segments = from_segments || buffer->pending_count > 0;
    }
    // Samples left here stay due: the next drain takes them.
    if ((pacing_samples || all || from_segments) && due(kPacingTopic))
        take_pacing();
    for (auto& [incarnation, buffer] : owned) {
        for (int i = 0; i < buffer->pending_count; ++i)
            apply_pacing(*buffer, buffer->pending[i], true);
        buffer->pending_count = 0;
    }
}

void Domain::write_emulation(const OwnedBuffer& buffer) {
    std::vector<std::array<char, kNameSize>> inputs(kLineCount);
    std::vector<std::array<char, kNameSize>> outputs(kLineCount);
    for (int i = 0; i < kLineCount; ++i) {
        copy_text(inputs[i].data(), kNameSize, buffer.input_names[i]);
        copy_text(outputs[i].data(), kNameSize, buffer.output_names[i]);
    }
    DvDcom_Emulation sample{};
    fill_key(sample, computer, buffer.configuration, buffer.incarnation);
    sample.claim_time = buffer.claim_time;
    sample.confirmed = buffer.confirmed;
    sample.input_names = {kLineCount, kLineCount, reinterpret_cast<char(*)[kNameSize]>(inputs.data()), false};
    sample.output_names = {kLineCount, kLineCount, reinterpret_cast<char(*)[kNameSize]>(outputs.data()),
                           false};
    dds_write(writers[kEmulationTopic], &sample);
}

void Domain::write_state(OwnedBuffer& buffer) {
    if (buffer.local != nullptr && segment_damaged(buffer.local)) {
        retire(buffer.local);  // cut short by someone: readers here take the DDS samples
        buffer.local = nullptr;
    }
    if (buffer.local != nullptr)
        publish_local_state(*buffer.local, buffer.state);
    // Programs here that sleep counted themselves in before their last look, which either found
    // this state or comes after the look here: they are woken on the segment's word.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool asleep_here =
        buffer.requests != nullptr && buffer.requests->programs_asleep.load(std::memory_order_seq_cst) != 0;
    if (asleep_here && buffer.local != nullptr)
        wake_word(buffer.local->word, true);
    if (sender.running()) {
        // The program whose request was applied last reads the state in the segment, unless it
        // sleeps.
        const bool urgent =
            !buffer.requested_here || buffer.local == nullptr || buffer.requests == nullptr || asleep_here;
        sender.post(writers[kStateTopic], buffer.state, urgent);
    } else {
        dds_write(writers[kStateTopic], &buffer.state);
    }
    buffer.dirty = false;
}

void Domain::withdraw(const OwnedBuffer& buffer) {
    DvDcom_Emulation emulation{};
    fill_key(emulation, computer, buffer.configuration, buffer.incarnation);
    dds_unregister_instance(writers[kEmulationTopic], &emulation);  // disposes it too
    if (buffer.confirmed) {
        sender.flush();  // its last states first
        dds_unregister_instance(writers[kStateTopic], &buffer.state);
    }
    forget({computer, buffer.configuration, buffer.incarnation});
    owned.erase(buffer.incarnation);
    gate_owned(buffer.incarnation, false);
}

void Domain::remove_local(OwnedBuffer& buffer) {
    // The names go with the buffer also when a mapping was given up as cut short: the segment is
    // still this owner's, and nobody else removes it while this process lives.
    if (buffer.made_state)
        unlink_local_state(buffer.incarnation);
    if (buffer.made_requests)
        unlink_local_requests(buffer.incarnation);
    buffer.made_state = buffer.made_requests = false;
    unmap_segment(buffer.local);
    buffer.local = nullptr;
    retire(buffer.requests);  // a paced wait may still be watching it without the lock
    buffer.requests = nullptr;
}

void Domain::refresh_unless_paced(OwnedBuffer& buffer) {
    if (buffer.state.mode == 0)
        refresh(buffer);
}

void Domain::refresh(OwnedBuffer& buffer) {
    const auto now = Clock::now();
    if (now - buffer.last_refresh >= kRefreshInterval) {
        buffer.last_refresh = now;
        write_emulation(buffer);
        buffer.dirty = true;
    }
    if (buffer.dirty)
        write_state(buffer);
}

const EmulationEntry* Domain::find_running(const std::string& server,
                                           const std::string& configuration) const {
    const EmulationEntry* best = nullptr;
    const std::string wanted = lower(server);
    for (const auto& [incarnation, entry] : emulations) {
        if (!entry.confirmed || entry.configuration != configuration || lower(entry.computer) != wanted)
            continue;
        if (best == nullptr || claimed_before(entry, best->claim_time, best->incarnation))
            best = &entry;
    }
    return best;
}

std::string JoinNameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ',';
        append_list_name(text, names[i]);
    }
    return text;
}

std::vector<std::string> SplitNameList(const std::string& text) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            names.back() += text[++i];
        } else if (text[i] == ',') {
            names.emplace_back();
        } else {
            names.back() += text[i];
        }
    }
    return names;
}

int ParticipantPort(int domain, int index) {
    return 7400 + 250 * domain + 10 + 2 * index;
}

int DefaultDomainForUser(unsigned uid) {
    return static_cast<int>(uid % static_cast<unsigned>(kMaxDomainId + 1));
}

std::string JoinedDomain() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    return domain.joined;
}

InitFailure LastInitFailure() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    return domain.failure;
}

bool ConfigureDcom(const DcomOptions& options) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (domain.refs > 0 || options.domain_id > kMaxDomainId)
        return false;
    domain.options = options;
    if (domain.options.computer_name.size() > kComputerChars)
        domain.options.computer_name.resize(kComputerChars);
    return true;
}

std::string ComputerName() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (domain.refs > 0)
        return domain.computer;
    return domain.options.computer_name.empty() ? host_computer_name() : domain.options.computer_name;
}

}  // namespace dvdcom
