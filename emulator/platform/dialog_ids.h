// The emulator's dialogs that are not panels, and their dialog ids (each names its object: "d228").
// Their ids are one range with the panels' (platform/panel_table.def): the build's check of the
// dialog ids (platform/panel_table.h) takes these rows after the panels' rows, so a panel given one
// of these ids fails the build as one given another panel's id does, naming both.
#pragma once

#include "platform/unique_ids.h"

namespace dialog_ids {

inline constexpr int kAbout = 100;       // Help > About (app/main_frame.cpp)
inline constexpr int kFramedHead = 177;  // a stream window's head in the window's frame
inline constexpr int kPlacedHead = 227;  // a head placed on the backdrop (panels/stream_window.cpp)
inline constexpr int kIoDialog = 228;    // an I/O picture on the backdrop (panels/io_dialog.h)
inline constexpr int kDrivenInputOverride =
    258;  // a driven input's override (panels/emulation_links_dialog.h)

inline constexpr unique_ids::Row kRows[] = {{"About box", kAbout},
                                            {"CTrafficHead (framed)", kFramedHead},
                                            {"CTrafficHead (placed)", kPlacedHead},
                                            {"CIODialog", kIoDialog},
                                            {"DrivenInputOverride", kDrivenInputOverride}};

}  // namespace dialog_ids
