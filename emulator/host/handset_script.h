// The handset window's script files without Qt (the window reads the file; the fuzz build, which
// has no Qt, feeds scripts the same way): which lines are commands, and how a command goes into
// the firmware's handset input buffer, at most a buffer's worth at a time, then a carriage return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the firmware has taken every character of the input buffer (or there are none).
bool handset_input_all_consumed();

// Feeds keys typed ahead of the firmware into the input buffer from keys[*next] on, as far as the
// buffer has room (*next moves past what went in); once the firmware has taken every buffered
// key, the buffer starts again at its first place. A carriage return goes in only when the
// firmware has taken every key before it: those keys are then on the screen, so each line's echo
// shows before the line runs and its reply comes. Allocates nothing.
void handset_typed_feed(const std::string& keys, std::size_t* next);

// One line of a script file as read (its "\n" or "\r\n" included or not): the command it holds,
// or false for a line that holds none (empty, or a comment: starting with '#', '/' or ';').
bool handset_script_command(std::string_view line, std::string* command);

enum class ScriptSend {
    kBusy,     // the firmware has not taken the earlier characters yet: nothing put in
    kPartial,  // a buffer's worth put in from *position on; the rest goes at the next call
    kSent,     // the line's rest and the carriage return put in
};

// Puts the command into the input buffer from *position on (moved past what was put in).
ScriptSend handset_script_send(const std::string& command, std::size_t* position);
