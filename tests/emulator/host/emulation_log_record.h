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
// the counts adds a failure and ends the reading.
inline std::vector<EmulationLogRow> read_emulation_log(const QString& path, int streams, int phases,
                                                       int stages) {
    std::vector<EmulationLogRow> rows;
    // The emulator may be writing the log while it is read: whatever follows the last newline is
    // a row not yet complete, and is left for the next reading.
    QList<QByteArray> lines = qttest::read_file(path).split('\n');
    if (!lines.isEmpty()) {
        lines.pop_back();
    }
    const int short_row = 3 + streams + 96 + 2 * phases + stages;
    for (int n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> f = lines[n].split(',');
        if (f.size() != short_row && f.size() != short_row + 248 + 128) {
            ADD_FAILURE() << "row " << n << " has " << f.size() << " columns";
            break;
        }
        EmulationLogRow row;
        row.date = f[0];
        row.time = f[1];
        row.tick = f[2].toInt();
        int i = 3;
        for (int s = 0; s < streams; ++s) {
            row.modes.push_back(f[i++]);
        }
        const auto take = [&](int count) {
            std::string out;
            for (int k = 0; k < count; ++k, ++i) {
                out += f[i].size() == 1 ? f[i][0] : '?';
            }
            return out;
        };
        row.aspects = take(96);
        row.demands = take(phases);
        row.states = take(phases);
        row.stages = take(stages);
        if (f.size() > short_row) {
            row.io = take(248);
            row.otu = take(128);
        }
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
