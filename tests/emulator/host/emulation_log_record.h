// Reads an emulation log (".3LG") back as the scenario harness's record, so the traffic rules that
// the harness checks over a firmware run can be checked over the log a running emulator wrote.
// The counts of streams, phases and stages are those of the configuration that wrote the log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <string>
#include <vector>

#include "ConPrim/PhDrv/phase_driver.h"
#include "host/emulation_log_columns.h"
#include "support/qt/qt_test_env.h"
#include "support/scenario.h"

// The local time the tests format rows at: 15-Dec-26 06:37:15.
inline std::tm pinned_local() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 6;
    t.tm_min = 37;
    t.tm_sec = 15;
    return t;
}

// One row of the log, split into its column groups.
struct EmulationLogRow {
    QByteArray date;
    QByteArray time;
    int tick = 0;
    std::vector<QByteArray> modes;  // "2 - VA  " per stream
    std::string aspects;            // 96 characters: phase 0 red, amber, green, phase 1 ...
    std::string demands;            // per phase: 'M', 'D' or 'N'
    std::string states;             // per phase: 'A', 'E', 'G' or 'x'
    std::string stages;             // per stage: '1' or '0'
    std::string io;                 // 248 characters, empty when the row has no I/O part
    std::string otu;                // 128 characters (serial control, serial reply, integral
                                    // control, integral reply), empty when the row has no I/O part
};

// The complete rows of the log at path (the title line skipped); a row whose column count does not match
// the counts adds a failure and ends the reading. The columns are those of emulation_log_columns.def.
inline std::vector<EmulationLogRow> read_emulation_log(const QString& path, int streams, int phases,
                                                       int stages) {
    using emulation_log::LogGroup;
    std::vector<EmulationLogRow> rows;
    // The emulator may be writing the log while it is read: whatever follows the last newline is
    // a row not yet complete, and is left for the next reading.
    QList<QByteArray> lines = qttest::read_file(path).split('\n');
    if (!lines.isEmpty()) {
        lines.pop_back();
    }
    const emulation_log::Shape short_row{streams, phases, stages, false};
    const emulation_log::Shape full_row{streams, phases, stages, true};
    for (int n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> f = lines[n].split(',');
        if (f.size() != emulation_log::row_columns(short_row) &&
            f.size() != emulation_log::row_columns(full_row)) {
            ADD_FAILURE() << "row " << n << " has " << f.size() << " columns";
            break;
        }
        const emulation_log::Shape shape =
            f.size() == emulation_log::row_columns(full_row) ? full_row : short_row;
        const auto field = [&](LogGroup g, int k) { return f[emulation_log::first_column(g, shape) + k]; };
        // The group's values, one character each ('?' for a value of another length).
        const auto chars = [&](LogGroup g) {
            std::string out;
            for (int k = 0; k < emulation_log::group_columns(g, shape); ++k) {
                const QByteArray& value = field(g, k);
                out += value.size() == 1 ? value[0] : '?';
            }
            return out;
        };
        EmulationLogRow row;
        row.date = field(LogGroup::date, 0);
        row.time = field(LogGroup::time, 0);
        row.tick = field(LogGroup::tick, 0).toInt();
        for (int s = 0; s < emulation_log::group_columns(LogGroup::mode, shape); ++s) {
            row.modes.push_back(field(LogGroup::mode, s));
        }
        row.aspects = chars(LogGroup::aspect);
        row.demands = chars(LogGroup::demand);
        row.states = chars(LogGroup::state);
        row.stages = chars(LogGroup::stage);
        row.io = chars(LogGroup::io);
        row.otu = chars(LogGroup::serial_control) + chars(LogGroup::serial_reply) +
                  chars(LogGroup::integral_control) + chars(LogGroup::integral_reply);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The row as the harness records a firmware call: the lamps from the aspect columns, the mode
// number of each stream, the phases at right of way from the state 'A'. The output codes are
// rebuilt from the lamps; a green shown while the phase is not at right of way is the flashing
// green of its clearance, so it carries the flashing bit and does not count as a steady green.
inline fwtest::ScenarioTick scenario_tick_of(const EmulationLogRow& row) {
    fwtest::ScenarioTick t;
    t.call = row.tick;
    for (int p = 0; p < 32; ++p) {
        const bool red = row.aspects[3 * p] == '1';
        const bool amber = row.aspects[3 * p + 1] == '1';
        const bool green = row.aspects[3 * p + 2] == '1';
        const bool at_row = p < static_cast<int>(row.states.size()) && row.states[p] == 'A';
        t.lamps[p] = static_cast<uint8_t>((red ? fwtest::LAMP_RED : 0) | (amber ? fwtest::LAMP_AMBER : 0) |
                                          (green ? fwtest::LAMP_GREEN : 0));
        t.code[p] = static_cast<uint8_t>((red ? OUT_RED : 0) | (amber ? OUT_AMBER : 0) |
                                         (green ? OUT_GREEN : 0) | (green && !at_row ? OUT_GREEN_FLASH : 0));
        if (at_row) {
            t.phases_at_row |= 1u << p;
        }
    }
    for (size_t s = 0; s < row.modes.size() && s < t.mode.size(); ++s) {
        t.mode[s] = static_cast<uint8_t>(row.modes[s].split(' ').front().toInt());
    }
    return t;
}
