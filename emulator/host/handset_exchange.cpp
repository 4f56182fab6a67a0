#include "host/handset_exchange.h"

#include <algorithm>

#include "ConApp/Handset/line_editor.h"
#include "host/handset_script.h"

namespace {

int host_terminal_is_connected() {
    return g_handset_dsr;
}

}  // namespace

uint8_t g_handset_dsr = 0;
const terminal_interface_T g_host_terminal_interface = {
    "QuarnSim", nullptr, nullptr, nullptr, host_terminal_is_connected,
    nullptr,    nullptr, nullptr, nullptr, nullptr};

void HandsetExchange::AfterCycle() {
    char text[HANDSET_OUTPUT_SIZE + 1];
    const int n = handset_output_take(text, sizeof text);
    pending_output.append(text, static_cast<size_t>(n));
    // The keys typed ahead follow as the firmware takes them, cycle by cycle.
    FeedTypedKeys();
}

void HandsetExchange::FeedTypedKeys() {
    handset_typed_feed(typed, &typed_next);
}

std::size_t HandsetExchange::LineStart() const {
    const std::size_t line_end = typed.rfind('\r');
    if (line_end != std::string::npos && line_end >= typed_next) {
        return line_end + 1;
    }
    return fed_line_end_ ? typed_next : std::string::npos;
}

HandsetExchange::Refused HandsetExchange::Queue(std::string_view keys, std::size_t limit) {
    // What went into the firmware already is let go first; its last key says whether the line
    // under way began there.
    if (typed_next > 0) {
        fed_line_end_ = typed[typed_next - 1] == '\r';
        typed.erase(0, typed_next);
        typed_next = 0;
    }
    Refused refused;
    bool refuse_rest = false;
    std::size_t at = 0;
    while (at < keys.size()) {
        // One piece of a line: up to and with its line end, or the keys left.
        const std::size_t line_end = keys.find('\r', at);
        const std::size_t end = line_end == std::string_view::npos ? keys.size() : line_end + 1;
        const std::string_view piece = keys.substr(at, end - at);
        const bool ends_line = line_end != std::string_view::npos;
        at = end;
        if (!refusing_line_ && !refuse_rest && piece.size() <= limit - std::min(limit, typed.size())) {
            typed += piece;
            continue;
        }
        if (!refusing_line_) {
            // A line refused from here: its keys waiting are taken back.
            ++refused.lines;
            const std::size_t start = LineStart();
            refused_line_end_taken_ = start == std::string::npos;
            if (!refused_line_end_taken_) {
                refused.keys += typed.size() - start;
                typed.resize(start);
            }
        }
        refused.keys += piece.size();
        refusing_line_ = !ends_line;
        refuse_rest = true;
        if (ends_line && refused_line_end_taken_) {
            --refused.keys;
            typed += '\r';
        }
    }
    return refused;
}

void HandsetExchange::DropTyped() {
    typed.clear();
    typed_next = 0;
    refusing_line_ = false;
    refused_line_end_taken_ = false;
    fed_line_end_ = true;
}
