/*
 * Builds a grid of read-only fields, one column per stream, and fills it from the firmware's
 * stream_mode and stream_current_stage arrays. The constructor wraps each field in a CShownText,
 * and UpdateDisplay writes through those wrappers, so a text set on a field directly would leave
 * its wrapper comparing against a stale copy.
 */
#include "panels/monitor_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "host/firmware_adapter.h"
#include "host/mode_mnemonics.h"

namespace {

QLineEdit* make_field(QWidget* parent, int id) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("c%1").arg(id));
    field->setReadOnly(true);
    field->setFixedWidth(44);
    field->setAlignment(Qt::AlignCenter);
    return field;
}

}  // namespace

QString mode_mnemonic(int mode) {
    // The range check must precede the table lookup, which has no check of its own. A number
    // outside the table is padded to the mnemonic's width, so 18 gives "18" and two spaces.
    if (mode < 0 || mode >= MODE_COUNT) {
        return QString::number(mode).leftJustified(4);
    }
    return QString::fromLatin1(kModeMnemonics[static_cast<size_t>(mode)].data());
}

CStatus::CStatus(QWidget* parent) : CPanelBase(parent, panel_table::kMonitor) {
    for (int i = 0; i < kStreams; ++i) {
        mode_ids_[i] = kFirstModeId + i;
        stage_ids_[i] = kFirstStageId + i;
    }
    auto* frame = new QGroupBox(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(QStringLiteral("Stream"), frame), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Mode"), frame), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Stage"), frame), 2, 0);
    for (int i = 0; i < kStreams; ++i) {
        auto* heading = new QLabel(QString::number(i), frame);
        heading->setAlignment(Qt::AlignCenter);
        grid->addWidget(heading, 0, 1 + i);
        modes_[i] = make_field(frame, mode_ids_[i]);
        stages_[i] = make_field(frame, stage_ids_[i]);
        // The wrapper copies the field's text as it is made, so the field must exist first.
        mode_texts_[i] = CShownText<QLineEdit>(modes_[i]);
        stage_texts_[i] = CShownText<QLineEdit>(stages_[i]);
        grid->addWidget(modes_[i], 1, 1 + i);
        grid->addWidget(stages_[i], 2, 1 + i);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
}

QLineEdit* CStatus::mode_field(int stream) const {
    return stream >= 0 && stream < kStreams ? modes_[stream] : nullptr;
}

QLineEdit* CStatus::stage_field(int stream) const {
    return stream >= 0 && stream < kStreams ? stages_[stream] : nullptr;
}

void CStatus::UpdateDisplay() {
    // The cap keeps a larger NUMGRP from running past the eight-element arrays; columns from
    // NUMGRP upwards stay blank.
    const int streams = std::min<int>(NUMGRP, kStreams);
    const uint8_t ftcm = firmware_ftcm_streams();
    for (int i = 0; i < streams; ++i) {
        stage_texts_[i].Set(QString::number(stream_current_stage[i]));
        const int mode = stream_mode[i];
        // A stream in MODE_VA whose bit is set in the mask is shown as MODE_FT. With a mask of
        // 0x05 that applies to streams 0 and 2; a stream in another mode ignores its bit.
        const bool fixed_time = mode == MODE_VA && ((ftcm >> i) & 1u) != 0;
        mode_texts_[i].Set(fixed_time ? mode_mnemonic(MODE_FT) : mode_mnemonic(mode));
    }
}
