/*
 * Fills the firmware's one input buffer from two sources: typed keys go in behind unread ones,
 * while a script command waits until the buffer is drained. Both keep their place in the caller's
 * index, so a long text crosses over several calls.
 */
#include "host/handset_script.h"

#include "ConApp/Handset/line_editor.h"

bool handset_input_all_consumed() {
    const handset_input_buffer_T& in = handset_input_buffer;
    return in.consumed >= in.count;
}

void handset_typed_feed(const std::string& keys, std::size_t* next) {
    if (*next >= keys.size())
        return;
    handset_input_buffer_T& in = handset_input_buffer;
    if (in.count > HANDSET_INPUT_SIZE || (in.count != 0 && handset_input_all_consumed())) {
        in.count = 0;
        in.consumed = 0;
    }
    while (*next < keys.size() && in.count < HANDSET_INPUT_SIZE) {
        const char c = keys[*next];
        // For "ab\r" the first call stores a and b and stops here; the return goes in at place 0
        // once both are taken.
        if (c == '\r' && !handset_input_all_consumed())
            return;
        in.chars[in.count] = c;
        in.count = static_cast<uint8_t>(in.count + 1);
        *next += 1;
    }
}

bool handset_script_command(std::string_view line, std::string* command) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    // Only the first character is tested, so a '#' after a blank is a command.
    if (line.empty() || line.front() == '#' || line.front() == '/' || line.front() == ';')
        return false;
    command->assign(line);
    return true;
}

ScriptSend handset_script_send(const std::string& command, std::size_t* position) {
    if (!handset_input_all_consumed())
        return ScriptSend::kBusy;
    handset_input_buffer_T& in = handset_input_buffer;
    in.count = 0;
    in.consumed = 0;
    while (*position < command.size() && in.count < HANDSET_INPUT_SIZE) {
        in.chars[in.count] = command[*position];
        in.count = static_cast<uint8_t>(in.count + 1);
        *position += 1;
    }
    // A command that exactly fills the buffer leaves no place for the return, which the next call
    // then sends alone.
    if (*position < command.size() || in.count > HANDSET_INPUT_SIZE - 1)
        return ScriptSend::kPartial;
    in.chars[in.count] = '\r';
    in.count = static_cast<uint8_t>(in.count + 1);
    return ScriptSend::kSent;
}
