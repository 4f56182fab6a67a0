// Message boxes of the host. On the GUI thread, with the firmware-data lock not held, the box is
// shown at once; anywhere else it is posted to the GUI thread's event loop.
#pragma once

#include <QString>

#include "platform/ui_services.h"

// The caption of the host's own message boxes.
inline constexpr char kHostCaption[] = "QuarnSim";

void host_message_box(const QString& text, const QString& caption, MessageIcon icon);
