/*
 * Sends a user's change to the line model, or to the override dialog when an outside source holds
 * the line.
 */
#include "panels/io_toggle.h"

#include "host/quarnsim_io_data.h"
#include "panels/emulation_links_dialog.h"

void io_user_set_line(QWidget* parent, CQuarnSimIOData* io, int line, int value) {
    if (io == nullptr || io_line_index(line, -1) < 0) {
        return;
    }
    if (io->IsLineDriven(line, -1) == 0 || io->IsOverrideAll() != 0) {
        if (value < 0) {
            io->ToggleLine(line, -1);
        } else {
            io->SetLineState(line, -1, value);
        }
        return;
    }
    // The dialog is given the line only; the requested value is not passed on.
    DrivenInputOverride dialog(parent, io);
    dialog.Apply(line);
}
