// The host's model of the controller's 248 I/O lines (line = port * 8 + bit, ports 0-30): which
// lines the configuration uses, which are inputs, the phases each input demands or extends, the
// state the user gives each input, and whether an input is driven from outside (a link to another
// emulation or an outside program) and overridden by the user. At every display refresh it
// exchanges line states with the firmware's io_port_image: the user's input states go in, the
// output states and the driven input states come out.
//
// Every line operation takes (line, -1) or (port, bit); a line outside 0-247, a port above 30 or
// a bit above 7 addresses no line: setters do nothing and readers return 0.
//
// Threads: RefreshFromFirmware runs on the GUI thread under the firmware-data lock; TickCounters on
// the worker inside its tick; the accessors and the name lookups on the GUI thread. The worker
// never reads the names: the engine is given a copy of the name lists at its start-up.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/cycle_observer.h"

class CQuarnSimDoc;
class FirmwareExecution;

namespace Input_Output_Signals {

// One line of the name list that the shared data buffer publishes.
struct tag_IO_NAMES {
    QString names;      // the port names of the I/O items on the line, joined with ","
    int line = 0;       // 0-247
    uint8_t input = 0;  // 1 for an input line
};

}  // namespace Input_Output_Signals

using IoNamesList = std::vector<Input_Output_Signals::tag_IO_NAMES>;

class CQuarnSimIOData : public CycleObserver {
  public:
    static constexpr int kLineCount = 248;
    static constexpr int kCounterCount = 16;

    struct tag_LineData {
        int demand_phases = 0;     // bit n: phase n has this line among its demand inputs
        int extension_phases = 0;  // bit n: phase n has this line among its extension inputs
        int state = 0;             // 0 inactive; user states are 0/1, image states the bit weight
        int changed = -1;          // one bit per viewer; every change sets all bits
        int allocated = 0;         // a named I/O item lies on the line
        int input_line = 0;        // the line's port is an input port
        int driven = 0;            // driven from outside in the engine's last tick
        int forced = 0;            // the user overrides the outside driving
        // The state the user gave the input (or its partner line gave it), kept while the line
        // is driven from outside and shows the outside value: the line takes it again when the
        // driving ends.
        int own_state = 0;
    };

    // The engine the user's overrides go to and the driven lines come from, and the document that
    // names the I/O items. Either may be null: without an engine no line is driven or overridden,
    // without a document no item is named (so none is allocated). The model keeps the pointers.
    explicit CQuarnSimIOData(FirmwareExecution* engine = nullptr, const CQuarnSimDoc* doc = nullptr);
    ~CQuarnSimIOData() override;
    CQuarnSimIOData(const CQuarnSimIOData&) = delete;
    CQuarnSimIOData& operator=(const CQuarnSimIOData&) = delete;

    // First display refresh: the two flags, the missing line records, the demand and extension
    // masks; the override-all value goes back to 0. Reads configuration items under the
    // firmware-data lock.
    void BuildLines();

    void SetLineState(int line_or_port, int bit, int value);
    void ToggleLine(int line_or_port, int bit);
    void SetLineForced(int line_or_port, int bit, int value);
    void SetAllForced(uint8_t value);
    void SetLineDriven(int line_or_port, int bit, int value);
    void SetLineAllocated(int line_or_port, int bit, int value);
    void SetInputLine(int line_or_port, int bit, int value);

    int GetLineState(int line_or_port, int bit) const;
    int IsLineDriven(int line_or_port, int bit) const;
    int GetLineForced(int line_or_port, int bit) const;
    int IsInputLine(int line_or_port, int bit) const;
    int IsLineAllocated(int line_or_port, int bit) const;
    int GetLineDemandPhases(int line_or_port, int bit) const;
    int GetLineExtensionPhases(int line_or_port, int bit) const;
    // viewer_bit: the viewer's bit number (0-30).
    bool IsLineChanged(int line_or_port, int bit, int viewer_bit) const;
    void ClearLineChanged(int line_or_port, int bit, int viewer_bit);
    // True when a line may have changed for the viewer since its last call (always at the first):
    // a viewer that then looks at every line and clears each line's changed bit it finds may skip
    // its pass while this is false. Clears the viewer's summary.
    bool TakeAnyLineChanged(int viewer_bit);
    uint8_t IsOverrideAll() const { return override_all_; }

    // Display refresh, under the firmware-data lock.
    void RefreshFromFirmware();
    // After every firmware cycle, on the worker.
    void TickCounters();
    // The worker's call after every cycle: the counters.
    void AfterCycle() override;

    int port_type_17() const { return port_type_17_; }
    int assessor_flag() const { return assessor_flag_; }

    // The port names of the named I/O items on the line, joined with "," (empty when none or without
    // a document; takes the firmware-data lock).
    QString LineNames(int line) const;
    // The first named I/O item on the line, -1 when none (takes the firmware-data lock).
    int FirstItemOnLine(int line) const;
    // For every line 0-247: the name of its first named I/O item (empty when none), the line and
    // whether it is an input line of this model.
    void BuildNamesList(IoNamesList* list) const;
    // The names of the 248 input lines and of the 248 output lines (empty for a line of the other
    // kind) that this emulation's shared data buffer publishes.
    void NameLists(std::vector<QString>* input_names, std::vector<QString>* output_names) const;

  private:
    tag_LineData* Record(int line_or_port, int bit);
    const tag_LineData* Record(int line_or_port, int bit) const;
    void SwitchPartners(int line, bool on);
    // Marks the line changed for every viewer.
    void MarkChanged(tag_LineData* record);
    // The state the line shows, taken from the port image (an output, or an input driven from
    // outside): the user's own state of the line stays as it is.
    void ShowLineState(tag_LineData* record, int value);

    // The line records side by side, so that a refresh reads them in one sweep; none is in use
    // (there are no records) before the first BuildLines.
    std::array<tag_LineData, kLineCount> lines_{};
    bool lines_built_ = false;
    // Bit n: some line was marked changed since viewer n last took its summary.
    uint32_t viewers_to_look_ = ~0u;
    uint8_t counters_[3][kCounterCount] = {};
    uint8_t phases_at_row_low_ = 0;
    uint8_t stages_at_row_low_ = 0;
    int port_type_17_ = 0;
    int assessor_flag_ = 0;
    uint8_t override_all_ = 0;
    uint8_t assessor_inputs_[64] = {};
    FirmwareExecution* engine_;
    const CQuarnSimDoc* doc_;
};

using IoLineFlags = std::array<bool, CQuarnSimIOData::kLineCount>;

// The line number of (line, -1) or (port, bit), -1 for no line.
int io_line_index(int line_or_port, int bit);
// For every line: true when an I/O item of the configured ports lies on it and the first such
// item's port name in the document is not spare (no line without a document). One pass over the
// items (under the firmware-data lock).
void io_allocated_lines(const CQuarnSimDoc* doc, IoLineFlags* allocated);
// Appends, for every entry in order, its names when its input flag equals kind and an empty
// string otherwise: kind 1 gives the input names, 0 the output names.
void collect_io_names_of_kind(const IoNamesList& list, int kind, std::vector<QString>* strings);
