// The pictures of the tool-bar buttons, drawn by the program itself: one per command of the
// display, streams and execution-speed tool bars.
#pragma once

#include <QIcon>
#include <QSize>

// The picture of a tool-bar command at the size given; a null icon for a command without one.
QIcon tool_picture(int command_id, const QSize& size);
