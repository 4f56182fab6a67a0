/*
 * Keeps a record for each I/O line and carries states between the firmware's port image, the
 * user's settings and the viewers. BuildLines has to run first: until then Record gives null, so
 * the setters do nothing and the getters return 0. RefreshFromFirmware then shows outputs from the
 * image, writes the inputs the user holds into it, and hands the user's states to the engine. A
 * change to what a line shows goes through MarkChanged, which sets a bit per viewer; a viewer
 * takes and clears its own bit without disturbing the others.
 */
#include "host/quarnsim_io_data.h"

#include <algorithm>

#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/quarnsim_doc.h"

namespace {

constexpr int kPortCount = 31;
constexpr int kPhaseCount = 32;
constexpr int kInputSlots = 4;
// Four slots of two words: a mask of the port's eight lines, then the flag-record number that
// names the port.
constexpr int kWordsPerPhase = 8;
// Flag-record offset of input port 0 in the demand and extension input entries.
constexpr int kInputPortOffset = 645;
constexpr int kAssessorPairs = 32;
constexpr uint8_t kPortType17 = 17;
// An own state handed to the engine for a line that is no input: the engine leaves it alone.
constexpr uint8_t kNotOwned = 0xFF;

int image_bit_weight(const uint8_t* image, int line) {
    return image[line / 8] & (1 << (line % 8));
}

// Rewrites the whole byte but keeps the other seven lines of the port as they were.
void image_put(uint8_t* image, int line, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
    image[line / 8] = static_cast<uint8_t>(on ? image[line / 8] | mask : image[line / 8] & ~mask);
}

// The first I/O item whose IOA_IOMAP entry is the line, -1 when none.
int first_item_on_line(int line) {
    for (int item = 0; item < CQuarnSimIOData::kLineCount; ++item) {
        if (config_ioa_iomap(item) == line) {
            return item;
        }
    }
    return -1;
}

}  // namespace

int io_line_index(int line_or_port, int bit) {
    if (bit == -1) {
        return line_or_port >= 0 && line_or_port < CQuarnSimIOData::kLineCount ? line_or_port : -1;
    }
    if (line_or_port < 0 || line_or_port >= kPortCount || bit < 0 || bit > 7) {
        return -1;
    }
    return line_or_port * 8 + bit;
}

void io_allocated_lines(const CQuarnSimDoc* doc, IoLineFlags* allocated) {
    // The first item on each line decides it, so the items are scanned once in order and each
    // line keeps the first item met; "Spare" is loaded once for the whole pass.
    std::array<int16_t, CQuarnSimIOData::kLineCount> first;
    first.fill(-1);
    const int limit = std::min(8 * config_numprt(), CQuarnSimIOData::kLineCount);
    for (int item = 0; item < limit; ++item) {
        const int line = config_ioa_iomap(item);
        if (line >= 0 && line < CQuarnSimIOData::kLineCount && first[line] < 0) {
            first[line] = static_cast<int16_t>(item);
        }
    }
    const InputSpareTest spare(doc);
    for (int line = 0; line < CQuarnSimIOData::kLineCount; ++line) {
        (*allocated)[line] = first[line] >= 0 && !spare(first[line]);
    }
}

// An entry of the other kind adds an empty string instead of being skipped, so positions keep
// matching line numbers. The strings are appended: start with an empty vector for that to hold.
void collect_io_names_of_kind(const IoNamesList& list, int kind, std::vector<QString>* strings) {
    for (const Input_Output_Signals::tag_IO_NAMES& entry : list) {
        strings->push_back(entry.input == kind ? entry.names : QString());
    }
}

// The document's lookup stops at the first item on the line that is not spare, so the join yields
// one name. The result is empty without a document or an engine, for a line out of range, or when
// no such item exists.
QString CQuarnSimIOData::LineNames(int line) const {
    std::vector<int> items;
    if (doc_ == nullptr || io_line_index(line, -1) < 0 ||
        !doc_->FindIoNameIndexForLine(engine_, line, &items)) {
        return QString();
    }
    QStringList names;
    for (int item : items) {
        names.append(doc_->GetInputName(item));
    }
    return names.join(QLatin1Char(','));
}

int CQuarnSimIOData::FirstItemOnLine(int line) const {
    std::vector<int> items;
    if (doc_ == nullptr || io_line_index(line, -1) < 0 ||
        !doc_->FindIoNameIndexForLine(engine_, line, &items) || items.empty()) {
        return -1;
    }
    return items.front();
}

// The direction comes from the line records, so before BuildLines every entry is listed as an
// output.
void CQuarnSimIOData::BuildNamesList(IoNamesList* list) const {
    list->clear();
    list->reserve(kLineCount);
    for (int line = 0; line < kLineCount; ++line) {
        Input_Output_Signals::tag_IO_NAMES entry;
        entry.line = line;
        entry.names = LineNames(line);
        entry.input = IsInputLine(line, -1) != 0 ? 1 : 0;
        list->push_back(entry);
    }
}

void CQuarnSimIOData::NameLists(std::vector<QString>* input_names, std::vector<QString>* output_names) const {
    IoNamesList names;
    BuildNamesList(&names);
    collect_io_names_of_kind(names, 1, input_names);
    collect_io_names_of_kind(names, 0, output_names);
}

CQuarnSimIOData::CQuarnSimIOData(FirmwareExecution* engine, const CQuarnSimDoc* doc)
    : engine_(engine), doc_(doc) {}

CQuarnSimIOData::~CQuarnSimIOData() = default;

// The one gate to the records: null for a line out of range and for any line before BuildLines.
// Callers test for null instead of checking ranges themselves.
CQuarnSimIOData::tag_LineData* CQuarnSimIOData::Record(int line_or_port, int bit) {
    const int line = io_line_index(line_or_port, bit);
    return line < 0 || !lines_built_ ? nullptr : &lines_[line];
}

const CQuarnSimIOData::tag_LineData* CQuarnSimIOData::Record(int line_or_port, int bit) const {
    const int line = io_line_index(line_or_port, bit);
    return line < 0 || !lines_built_ ? nullptr : &lines_[line];
}

// May run again for a new configuration. A repeat works out the port type, assessor data and phase
// masks afresh, but keeps the lines' states, allocation and direction.
void CQuarnSimIOData::BuildLines() {
    IoModelConfig config;
    {
        // The configuration is copied under the lock, and the scope releases it before the slower
        // work on the copy.
        FirmwareDataLock lock(engine_);
        read_io_model_config(&config);
    }
    port_type_17_ = std::any_of(std::begin(config.iomap), std::end(config.iomap),
                                [](uint8_t type) { return type == kPortType17; })
                        ? 1
                        : 0;
    assessor_flag_ = port_type_17_ == 0 && config.factab_assessors != 0 && config.assessor_count != 0 ? 1 : 0;
    std::copy(std::begin(config.assessor_inputs), std::end(config.assessor_inputs), assessor_inputs_);

    for (int line = 0; line < kLineCount; ++line) {
        if (!lines_built_) {
            lines_[line].input_line = ((config.opprt >> (line / 8)) & 1u) == 0 ? 1 : 0;
        }
        // The masks start from 0 because the loops below only add bits; phases of the former
        // configuration would stay otherwise.
        lines_[line].demand_phases = 0;
        lines_[line].extension_phases = 0;
    }
    // Set after the loop above, which tests it to recognise the first run.
    lines_built_ = true;

    for (int phase = 0; phase < kPhaseCount; ++phase) {
        for (int slot = 0; slot < kInputSlots; ++slot) {
            // For phase 3, slot 2 this is word 28: the line mask is there and the port entry in
            // word 29.
            const int word = phase * kWordsPerPhase + 2 * slot;
            const struct {
                const uint16_t* table;
                int tag_LineData::*mask;
            } kinds[] = {{config.demand_inputs, &tag_LineData::demand_phases},
                         {config.extension_inputs, &tag_LineData::extension_phases}};
            for (const auto& kind : kinds) {
                // An entry of 647 means port 2. An entry of 0 gives -645 and is skipped as no
                // input port.
                const int port = kind.table[word + 1] - kInputPortOffset;
                if (port < 0 || port >= kPortCount) {
                    continue;
                }
                for (int k = 0; k < 8; ++k) {
                    if ((kind.table[word] >> k) & 1) {
                        tag_LineData& record = lines_[port * 8 + k];
                        record.*kind.mask =
                            static_cast<int>(static_cast<unsigned>(record.*kind.mask) | (1u << phase));
                    }
                }
            }
        }
    }
    override_all_ = 0;
}

// Sets the bits of all viewers at two levels: on the record, and in viewers_to_look_, which spares
// a viewer the scan of all lines when nothing changed.
void CQuarnSimIOData::MarkChanged(tag_LineData* record) {
    record->changed = -1;
    viewers_to_look_ = ~0u;
}

// Reading also clears the viewer's summary bit, so a later change sets it again. The marks on the
// lines stay until ClearLineChanged. Viewer bits run from 0 to 30, clear of the sign bit of the
// record's mask.
bool CQuarnSimIOData::TakeAnyLineChanged(int viewer_bit) {
    if (viewer_bit < 0 || viewer_bit > 30) {
        return false;
    }
    const uint32_t mask = 1u << viewer_bit;
    const bool any = (viewers_to_look_ & mask) != 0;
    viewers_to_look_ &= ~mask;
    return any;
}

// The user's way to set a line; a line that is not allocated ignores it. The value is kept as the
// own state even when the line shows it already, since SetLineDriven brings the own state back
// when outside driving ends.
void CQuarnSimIOData::SetLineState(int line_or_port, int bit, int value) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || record->allocated == 0) {
        return;
    }
    record->own_state = value;
    ShowLineState(record, value);
}

// Changes only what is shown and leaves own_state alone, as outputs and driven inputs need. An
// equal value returns early, so a steady line is not marked at each refresh.
void CQuarnSimIOData::ShowLineState(tag_LineData* record, int value) {
    if (record->state == value) {
        return;
    }
    record->state = value;
    MarkChanged(record);
}

// Any nonzero state counts as on, so an output showing 4 goes to 0, not to 1.
void CQuarnSimIOData::ToggleLine(int line_or_port, int bit) {
    SetLineState(line_or_port, bit, GetLineState(line_or_port, bit) == 0 ? 1 : 0);
}

// Only a driven line can be forced. An unchanged value returns early, so the engine is not told
// twice; it gets the line number, not the port and bit.
void CQuarnSimIOData::SetLineForced(int line_or_port, int bit, int value) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || record->driven == 0 || record->forced == value) {
        return;
    }
    record->forced = value;
    MarkChanged(record);
    if (engine_ != nullptr) {
        engine_->SetInputOverride(io_line_index(line_or_port, bit), value != 0 ? 1 : 0);
    }
}

// The loop reaches only the lines driven now. RefreshFromFirmware also tests override_all_, which
// covers a line that becomes driven later.
void CQuarnSimIOData::SetAllForced(uint8_t value) {
    override_all_ = value;
    for (int line = 0; line < kLineCount; ++line) {
        SetLineForced(line, -1, value);
    }
    if (engine_ != nullptr) {
        engine_->SetAllInputOverrides(value);
    }
}

void CQuarnSimIOData::SetLineDriven(int line_or_port, int bit, int value) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || record->driven == value) {
        return;
    }
    record->driven = value;
    MarkChanged(record);
    if (value == 0) {
        // The outside value it showed goes with the driving: the user's own state is back.
        record->forced = 0;
        record->state = record->own_state;
    }
}

void CQuarnSimIOData::SetLineAllocated(int line_or_port, int bit, int value) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || record->allocated == value) {
        return;
    }
    MarkChanged(record);
    record->allocated = value;
}

// Replaces the direction taken from the configuration.
void CQuarnSimIOData::SetInputLine(int line_or_port, int bit, int value) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record != nullptr) {
        record->input_line = value;
    }
}

// As in the getters below, 0 also stands for a line without a record. A nonzero state can be a bit
// weight such as 4, so compare it with 0.
int CQuarnSimIOData::GetLineState(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->state : 0;
}

int CQuarnSimIOData::IsLineDriven(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->driven : 0;
}

int CQuarnSimIOData::GetLineForced(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->forced : 0;
}

int CQuarnSimIOData::IsInputLine(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->input_line : 0;
}

int CQuarnSimIOData::IsLineAllocated(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->allocated : 0;
}

// Bit p stands for phase p, so a line used by phase 31 gives a negative number: test bits, not the
// sign.
int CQuarnSimIOData::GetLineDemandPhases(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->demand_phases : 0;
}

int CQuarnSimIOData::GetLineExtensionPhases(int line_or_port, int bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    return record != nullptr ? record->extension_phases : 0;
}

bool CQuarnSimIOData::IsLineChanged(int line_or_port, int bit, int viewer_bit) const {
    const tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || viewer_bit < 0 || viewer_bit > 30) {
        return false;
    }
    return ((record->changed >> viewer_bit) & 1) != 0;
}

void CQuarnSimIOData::ClearLineChanged(int line_or_port, int bit, int viewer_bit) {
    tag_LineData* record = Record(line_or_port, bit);
    if (record == nullptr || viewer_bit < 0 || viewer_bit > 30) {
        return;
    }
    record->changed &= ~(1 << viewer_bit);
}

// Pairs hold items, not lines, so the line is turned into its first item and the partner item back
// into a line. All pairs are searched, as an item may lead several. With port type 17, partners
// are switched off here but not on.
void CQuarnSimIOData::SwitchPartners(int line, bool on) {
    if (on && port_type_17_ != 0) {
        return;
    }
    const int item = first_item_on_line(line);
    if (item < 0) {
        return;
    }
    for (int pair = 0; pair < kAssessorPairs; ++pair) {
        if (assessor_inputs_[2 * pair] != item) {
            continue;
        }
        const int partner = config_ioa_iomap(assessor_inputs_[2 * pair + 1]);
        if (partner >= 0 && partner < kLineCount) {
            // An input partner with a higher line number reaches the image in the same refresh, a
            // lower one in the next.
            SetLineState(partner, -1, on ? 1 : 0);
        }
    }
}

// Sorts each line into one of four cases: not allocated, output, input showing the outside value,
// or input held by the user. Only the last writes to the image.
void CQuarnSimIOData::RefreshFromFirmware() {
    if (!lines_built_) {
        return;
    }
    uint8_t* image = firmware_io_port_image();
    IoLineFlags allocated;
    io_allocated_lines(doc_, &allocated);
    uint8_t own[kLineCount];
    for (int line = 0; line < kLineCount; ++line) {
        tag_LineData* record = &lines_[line];
        // Filled in before any early continue, so the engine gets a defined value for every line:
        // 0 for an input not allocated, kNotOwned for an output.
        own[line] = record->input_line != 0 ? 0 : kNotOwned;
        if (!allocated[line]) {
            if (record->allocated != 0) {
                // Both states are cleared, so a line allocated again later starts from 0 and not
                // from an old setting.
                record->allocated = 0;
                record->state = 0;
                record->own_state = 0;
                MarkChanged(record);
            }
            continue;
        }
        if (record->allocated == 0) {
            SetLineAllocated(line, -1, 1);
        }
        if (record->input_line == 0) {
            ShowLineState(record, image_bit_weight(image, line));
            continue;
        }
        const int driven = engine_ != nullptr ? engine_->IsInputDriven(line) : 0;
        // Comes before the test below: when driving has just ended, it puts the user's state back,
        // and that state goes into the image in this same pass.
        SetLineDriven(line, -1, driven);
        if (record->driven != 0 && record->forced == 0 && override_all_ == 0) {
            ShowLineState(record, image_bit_weight(image, line));
            // The outside value is on show, but the engine is still given the user's own state.
            own[line] = record->own_state != 0 ? 1 : 0;
            continue;
        }
        // The state the user holds the line to is its own (also a driven line's, forced or under
        // the override of every driven input, as it showed then).
        record->own_state = record->state;
        own[line] = record->state != 0 ? 1 : 0;
        const bool partners = port_type_17_ != 0 || assessor_flag_ != 0;
        // Taken before image_put changes the bit. Partners therefore go on in the pass that sets a
        // clear bit. When the line goes off, that pass only clears the bit; partners are switched
        // off from the next pass on, and again in each pass while the line stays off.
        const bool image_clear = image_bit_weight(image, line) == 0;
        if (record->state != 0) {
            if (partners && image_clear) {
                SwitchPartners(line, true);
            }
            image_put(image, line, true);
        } else {
            if (partners && image_clear) {
                SwitchPartners(line, false);
            }
            image_put(image, line, false);
        }
    }
    // Called once, after the loop, when the array is complete.
    if (engine_ != nullptr) {
        engine_->SetOwnInputStates(own);
    }
}

void CQuarnSimIOData::AfterCycle() {
    TickCounters();
}

// The second row counts only once the first has run out. With 2 in the first and 1 in the second,
// two calls empty the first, the third call empties the second and zeroes the third row, and
// further calls change nothing.
void CQuarnSimIOData::TickCounters() {
    for (int i = 0; i < kCounterCount; ++i) {
        if (counters_[0][i] != 0) {
            --counters_[0][i];
        } else if (counters_[1][i] != 0) {
            --counters_[1][i];
            counters_[2][i] = 0;
        }
    }
    read_right_of_way_low_bytes(&phases_at_row_low_, &stages_at_row_low_);
}
