// The reset-list generator: from the firmware's restart data header (RamP.h) it writes the source
// of the list of variables cleared at a restart (ResetRamp.txt), a developer's tool the view runs
// when the firmware's list does not match the header it was built from.
#pragma once

#include <QString>

struct ResetListResult {
    bool found = false;  // the header's issue line was found and the list written
    QString output;      // the text of ResetRamp.txt
    QString report;      // what the report gains
};

// Builds the list from the header's text.
ResetListResult build_reset_list(const QString& header);
