// The rule for a user's change of an I/O line from any panel: a line that is not driven from
// outside (or every line while the user overrides all driven inputs) changes in the line model,
// which changes allocated lines only; a driven line opens the override dialog for it, modal.
#pragma once

class QWidget;
class CQuarnSimIOData;

// value 0 or 1 sets the line's state, -1 toggles it. A line outside 0-247 changes nothing.
void io_user_set_line(QWidget* parent, CQuarnSimIOData* io, int line, int value);
