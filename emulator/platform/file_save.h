// Saving a file the user keeps (project, settings) without ever losing the old one: the new
// contents go to a temporary file beside it, which is written, flushed to the disk and closed,
// every step checked; only then is it renamed over the old file. On any failure the temporary
// file is removed and the old file stays as it was.
//
// The temporary file is ".NAME.XXXXXX" (six letters and digits) beside NAME, locked (flock) by its
// save from its creation until it is renamed or removed. A save that was killed leaves its
// temporary file unlocked: the next save of the same file removes every such file of NAME's own
// pattern that no one holds, and nothing else (a save of another emulator still running keeps
// its file).
#pragma once

#include <QByteArray>
#include <QString>

// False with the reason (the system's text for the step that failed, e.g. "No space left on
// device") when the file could not be saved; the old file is then unchanged.
bool save_file_replacing(const QString& path, const QByteArray& bytes, QString* error);

// "The file PATH could not be written: REASON." in the form every save failure message uses.
QString file_not_written_text(const QString& path, const QString& reason);

// Moves a file the program could not use out of the way under a name no earlier such copy has:
// PATH + ".damaged", or when that is taken PATH + ".damaged.2", ".damaged.3", and so on; nothing
// is ever replaced. True with the name it now has in kept; false with the reason (the file is
// then where it was).
bool set_aside_file(const QString& path, QString* kept, QString* error);
