/*
 * Keeps a table of links from input lines to other emulations' outputs, and moves line states
 * between the firmware's I/O image and the shared-buffer library. ServiceLinks joins new and lost
 * links and erases removed ones, but works only while links_changed_ is set. ServiceInputs copies
 * outside values into the image and sets that flag again when a source goes away. PublishOutputs
 * sends the image out, and GetExternalPacing leaves its mode for ReportExternalTick. SetIdentity
 * has to come before SetupSharedBuffers, which names the buffer after the configuration.
 */
#include "host/emulation_links_service.h"

#include <cstring>

#include "ConApp/Kernel/firmware_log.h"
#include "host/firmware_adapter.h"
#include "host/host_messages.h"
#include "platform/debug_trace.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringNoLibrary = 148;
constexpr int kStringNoBuffer = 61463;

std::vector<std::string> dcom_texts(const std::vector<QString>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const QString& text : texts) {
        out.push_back(dcom_text(text));
    }
    return out;
}

// Computer names compare without regard to case; configuration names are compared exactly by the
// callers.
bool same_server(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The link's input line, -1 when its port or bit is out of range.
int link_line(const tag_EmulationLinks& link) {
    return link.port < IO_PORT_COUNT && link.bit < 8 ? link.port * 8 + link.bit : -1;
}

// A name for a log line: the names of another emulation come from its peer, and a control
// character (a line end) in one would break the line, so each is written as '?'.
std::string log_name(const QString& name) {
    std::string text = dcom_text(name);
    for (char& c : text) {
        // The cast matters where char is signed: the bytes of a UTF-8 sequence, 0x80 and up, would
        // be negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

// One line in the firmware log when a link is lost (its source emulation has gone: ended, or
// out of reach) and one when it is joined again, naming this emulation's input and the output
// and emulation it follows.
void log_link_change(const tag_EmulationLinks& link, bool lost) {
    const std::string input = log_name(link.input_name);
    const std::string output = log_name(link.output_name);
    const std::string configuration = log_name(link.configuration);
    const std::string server = log_name(link.server);
    if (lost) {
        log_warning(CtlrIO, "Emulation link lost: input %s follows output %s of emulation %s on %s",
                    input.c_str(), output.c_str(), configuration.c_str(), server.c_str());
    } else {
        log_info(CtlrIO, "Emulation link back: input %s follows output %s of emulation %s on %s",
                 input.c_str(), output.c_str(), configuration.c_str(), server.c_str());
    }
}

void image_put(int line, bool on) {
    uint8_t* image = firmware_io_port_image();
    const uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
    image[line / 8] = static_cast<uint8_t>(on ? image[line / 8] | mask : image[line / 8] & ~mask);
}

}  // namespace

std::string dcom_text(const QString& text) {
    return text.toUtf8().toStdString();
}

EmulationLinksService::EmulationLinksService(std::unique_ptr<dvdcom::EmulateDcom> library)
    : library_(std::move(library)) {
    if (library_ == nullptr) {
        library_ = std::make_unique<dvdcom::DvEmulateDcom>();
    }
}

EmulationLinksService::~EmulationLinksService() = default;

void EmulationLinksService::SetIdentity(const QString& computer_name, const QString& configuration_name) {
    computer_name_ = computer_name;
    configuration_name_ = configuration_name;
}

void EmulationLinksService::SetupSharedBuffers(const std::vector<QString>& input_names,
                                               const std::vector<QString>& output_names) {
    if (library_->CoInit() == 0) {
        // The box says why and what to do, when the library knows.
        const dvdcom::InitFailure failure = library_->InitFailureReason();
        QString text = LoadResourceString(kStringNoLibrary);
        // Without a reason the box shows the resource text alone; with one, the reason and the
        // remedy follow as separate paragraphs.
        if (!failure.reason.empty()) {
            text += QStringLiteral("\n\n") + QString::fromStdString(failure.reason) + QStringLiteral("\n\n") +
                    QString::fromStdString(failure.remedy);
        }
        Debug_Print(QStringLiteral("EmulationLinksService - the shared-buffer library is not ready: ") +
                    QString::fromStdString(failure.reason));
        host_message_box(text, QString::fromLatin1(kHostCaption), MessageIcon::Error);
        return;
    }
    if (library_->SetupOwnedDataBuffer(dcom_text(configuration_name_), dcom_texts(input_names),
                                       dcom_texts(output_names)) == 0) {
        Debug_Print(QStringLiteral("EmulationLinksService - no shared data buffer for this emulation."));
        host_message_box(LoadResourceString(kStringNoBuffer), QString::fromLatin1(kHostCaption),
                         MessageIcon::Error);
    }
}

void EmulationLinksService::ReleaseSharedBuffers() {
    // The buffer and the joins are given up while the library is still initialised; CoUninit comes
    // last. The link table itself is not touched.
    library_->ShutdownOwnedDataBuffer();
    library_->DisconnectEmulatorDataBuffer(std::string(), std::string());
    library_->UnlinkServer(std::string());
    library_->CoUninit();
}

void EmulationLinksService::AddLink(const tag_EmulationLinks& link) {
    tag_EmulationLinks added = link;
    // Whatever state the caller's copy carries, the link starts as new, so that ServiceLinks joins
    // it and looks up its output offset.
    added.state = tag_EmulationLinks::kNew;
    links_.push_back(added);
    links_changed_ = true;
}

void EmulationLinksService::RemoveLink(const tag_EmulationLinks& link) {
    // A link already marked is passed over, so removing each of two equal links marks both.
    for (tag_EmulationLinks& entry : links_) {
        // Server, configuration and input name identify a link; the output name is not compared.
        // The entry is only marked here, and ServiceLinks erases it.
        if (entry.state != tag_EmulationLinks::kRemove && same_server(entry.server, link.server) &&
            entry.configuration == link.configuration && entry.input_name == link.input_name) {
            entry.state = tag_EmulationLinks::kRemove;
            break;
        }
    }
    links_changed_ = true;
}

// Hands out a copy, so changes to it do not reach the table. A link marked for removal still has
// its index until ServiceLinks erases it.
bool EmulationLinksService::GetLink(int index, tag_EmulationLinks* link) const {
    if (index < 0 || index >= static_cast<int>(links_.size())) {
        return false;
    }
    *link = links_[static_cast<size_t>(index)];
    return true;
}

bool EmulationLinksService::IsSelf(const tag_EmulationLinks& link) const {
    return same_server(link.server, computer_name_) && link.configuration == configuration_name_;
}

// The line names play no part: the library is joined and disconnected by server and configuration,
// so such links depend on the same join.
bool EmulationLinksService::SameSource(const tag_EmulationLinks& a, const tag_EmulationLinks& b) {
    return same_server(a.server, b.server) && a.configuration == b.configuration;
}

void EmulationLinksService::ServiceLinks() {
    if (!links_changed_) {
        return;
    }
    bool all_joined = true;
    // Runs from the back so that an erase shifts only entries already visited: with 5 links,
    // erasing index 3 moves index 4 down and the loop goes on at 2.
    for (int i = static_cast<int>(links_.size()) - 1; i >= 0; --i) {
        tag_EmulationLinks& link = links_[static_cast<size_t>(i)];
        const std::string server = dcom_text(link.server);
        const std::string configuration = dcom_text(link.configuration);
        if (link.state == tag_EmulationLinks::kNew || link.state == tag_EmulationLinks::kLost) {
            // The offset is an index in the source's buffer, so the join comes first. It is looked
            // up again after a loss, as the source may come back with its lines in another order.
            if (library_->JoinEmulatorDataBuffer(server, configuration) != 0) {
                // An unknown name gives 255, which no read accepts: the link then reads as failed.
                link.output_offset = static_cast<uint8_t>(library_->GetIoLineOffset(
                    server, configuration, dvdcom::kOutputLine, dcom_text(link.output_name)));
                // Only a link that was lost is logged as back; the first join of a new one is not.
                if (link.state == tag_EmulationLinks::kLost) {
                    log_link_change(link, false);
                }
                link.state = tag_EmulationLinks::kConnected;
            } else {
                // Leaves links_changed_ set, so a source that cannot be joined yet is tried again
                // at the next call.
                all_joined = false;
            }
        } else if (link.state == tag_EmulationLinks::kRemove) {
            // Copied because the erase ends the life of the entry that link refers to.
            const tag_EmulationLinks removed = link;
            links_.erase(links_.begin() + i);
            bool still_used = false;
            // The join goes only with the last link that uses it. Searching after the erase keeps
            // the removed link from matching itself; others still marked for removal do count, and
            // the last of them to be erased brings the disconnect.
            for (const tag_EmulationLinks& other : links_) {
                still_used = still_used || SameSource(other, removed);
            }
            if (!still_used && !IsSelf(removed)) {
                library_->DisconnectEmulatorDataBuffer(server, configuration);
            }
        }
    }
    if (all_joined) {
        links_changed_ = false;
    }
}

void EmulationLinksService::ServiceInputs(const uint8_t override_lines[IO_LINE_COUNT],
                                          uint8_t driven[IO_LINE_COUNT], LinkStatus* external_inputs,
                                          LinkStatus* links) {
    bool links_failed = false;
    for (tag_EmulationLinks& link : links_) {
        const int line = link_line(link);
        // A line of -1 would index outside the image and the arrays, so such a link is passed
        // over.
        if (line < 0) {
            continue;
        }
        const std::string server = dcom_text(link.server);
        const std::string configuration = dcom_text(link.configuration);
        if (link.state == tag_EmulationLinks::kConnected) {
            uint8_t value = 0;
            if (library_->GetOutputStates(server, configuration, &value, link.output_offset, 1) != 0) {
                if (override_lines[line] == 0) {
                    image_put(line, value != 0);
                }
            } else {
                // A failed read leaves the line at its former value; it still counts as driven,
                // and only the status shows the failure.
                links_failed = true;
            }
            driven[line] = 1;
            if (library_->IsConfigurationActive(server, configuration) == 0) {
                links_failed = true;
                // Marks every connected link of the source at once, this one included. The later
                // ones then skip the connected branch, so one loss gives one disconnect and one
                // log line for each link.
                for (tag_EmulationLinks& other : links_) {
                    if (other.state == tag_EmulationLinks::kConnected && SameSource(other, link)) {
                        other.state = tag_EmulationLinks::kLost;
                        log_link_change(other, true);
                    }
                }
                // Wakes ServiceLinks, which tries to join the lost links again.
                links_changed_ = true;
                if (!IsSelf(link)) {
                    library_->DisconnectEmulatorDataBuffer(server, configuration);
                }
            }
        }
        // Not an else: a link marked lost just above comes through here in the same pass, so the
        // value read a moment ago is replaced by 0 at once.
        if (link.state == tag_EmulationLinks::kLost) {
            image_put(line, false);
            links_failed = true;
            driven[line] = 1;
        }
    }
    *links = links_.empty() ? LinkStatus::None : links_failed ? LinkStatus::Failed : LinkStatus::Active;

    uint8_t values[IO_LINE_COUNT];
    // A line the library does not fill then holds the not-driven mark instead of a stray stack
    // value.
    std::memset(values, dvdcom::kNotDriven, sizeof values);
    bool any_driven = false;
    bool conflict = false;
    if (library_->GetOwnedInputStates(values, IO_LINE_COUNT) != 0) {
        for (int line = 0; line < IO_LINE_COUNT; ++line) {
            // Only 0 and 1 are line states; a greater value leaves the line, its driven mark and
            // the status alone.
            if (values[line] > 1) {
                continue;
            }
            if (override_lines[line] == 0) {
                image_put(line, values[line] == 1);
            } else {
                // A forced line keeps its value but still counts as driven, and the clash turns
                // the external status to Failed.
                conflict = true;
            }
            driven[line] = 1;
            any_driven = true;
        }
    }
    *external_inputs = !any_driven ? LinkStatus::None : conflict ? LinkStatus::Failed : LinkStatus::Active;
}

void EmulationLinksService::PublishOutputs() {
    const uint8_t* image = firmware_io_port_image();
    uint8_t states[IO_LINE_COUNT];
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        states[line] = (image[line / 8] >> (line % 8)) & 1;
    }
    library_->SetOwnedOutputStates(states, IO_LINE_COUNT);
}

bool EmulationLinksService::GetExternalPacing(int* count) {
    int mode = 0;
    int cycles = 0;
    if (library_->GetExecutionParameters(std::string(), std::string(), mode, cycles) == 0) {
        // A failed query counts as no pacing, and the count is then 0 whatever was left in cycles.
        mode = 0;
    }
    pacing_mode_ = mode;
    *count = mode != 0 ? cycles : 0;
    return mode != 0;
}

void EmulationLinksService::ReportExternalTick() {
    // Hands back the mode last read, with the cycle count set to 0 now that the grant is used up.
    // It relies on GetExternalPacing having run before, since pacing_mode_ is set nowhere else
    // after construction.
    library_->SetExecutionParameters(std::string(), std::string(), pacing_mode_, 0);
}

bool EmulationLinksService::WaitForExternalPacing(int timeout_ms) {
    return library_->WaitForPacing(timeout_ms) != 0;
}
