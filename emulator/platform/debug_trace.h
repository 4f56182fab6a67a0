// The debug trace: time-stamped lines about the host's work, appended to a text file in the
// user's documents folder. The file is opened and closed for every line so that it is complete
// whatever happens to the process; lines that cannot be written are held back and written,
// marked, before the next line that can be.
#pragma once

#include <QString>

#include <functional>

inline constexpr char kDebugDefaultFileName[] = "DorvanTraffic_Default.dbg";

// Starts the trace: the file name in the documents folder (the default name when empty), the
// level (0 = off) and the console copy from the registry value "Console".
void Debug_Initialise(const QString& file_name, int level);
// Writes one line when the level is not 0.
void Debug_Print(const QString& text);
// printf-style formatting, then Debug_Print.
void Debug_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the trace: later lines are dropped.
void Debug_Terminate();
// Sets the level; starts the trace with the default name when it was never started.
void Debug_Enable(int level);

// The current trace file path (empty until started) and level.
QString Debug_FilePath();
int Debug_Level();

// Where the console copy of each line goes (the standard error stream unless replaced).
void Debug_SetConsoleSink(std::function<void(const QString& line)> sink);
