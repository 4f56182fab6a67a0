// Two outputs of lamp monitoring: the engineering trace switched by the handset's KTE, which keeps
// for every sensor a ring of its last 50 distinct readings with their learnt values and time of
// day (shown line by line by KTR), and the lamp-fault reports to the remote monitor, which send
// each change of a load_drop byte (and each lamp-monitor reset) once and wait for its
// acknowledgement.
#pragma once

#include <cstdint>

#include "ConApp/Monitor/lmu_events.h"

constexpr uint32_t LMU_DIAG_TAG = 0xD1A60001u;
constexpr int LMU_TRACE_ENTRIES = 50;
constexpr int LMU_TRACE_ENTRY_SIZE = 14;
// The trace (power-up data): the tag (little-endian), the KTE value and the KTE value at the last
// save, the rings of sensors 1-96, then each sensor's ring index.
constexpr int LMU_DIAG_KTE = 4;
constexpr int LMU_DIAG_KTE_SAVED = 5;
constexpr int LMU_DIAG_RINGS = 6;
constexpr int LMU_DIAG_INDEXES = LMU_DIAG_RINGS + LMU_SENSORS * LMU_TRACE_ENTRIES * LMU_TRACE_ENTRY_SIZE;
constexpr int LMU_DIAG_SIZE = LMU_DIAG_INDEXES + LMU_SENSORS;
static_assert(LMU_DIAG_SIZE == 67302, "trace layout");
extern uint8_t LMU_diag_data[LMU_DIAG_SIZE];
// The KTE switch (0-7): bit 0 full entries, else suspended ones.
inline uint8_t& lmu_kte = LMU_diag_data[LMU_DIAG_KTE];
inline uint8_t& lmu_kte_saved = LMU_diag_data[LMU_DIAG_KTE_SAVED];

// The whole trace cleared, its tag written and both KTE values 3.
void lmu_diag_reset();
bool lmu_diag_tag_good();
// After a judged reading of a sensor 1-96 and aspect 0-6, with the current and supply it was judged
// on and the flags it carried.
void lmu_diag_record(int sensor, int aspect, uint32_t current, uint32_t supply, uint8_t flags);
// One trace line of a sensor's entry 0-49 into a buffer of at least 80 characters: the length
// written; 0 for a sensor outside 1-96 or an entry above 49, 1 for a smaller buffer (nothing is
// written either way).
int lmu_fault_table_line(int sensor, int entry, char* buffer, int size);

// Remote-monitor lamp reports (10 bytes): the next report into an empty buffer (byte 0 zero), its
// acknowledgement, and a request to report every drop again.
constexpr int LMU_RMS_REPORT_SIZE = 10;
void lmu_rms_report_next(uint8_t report[LMU_RMS_REPORT_SIZE]);
void lmu_rms_report_ack(const uint8_t report[LMU_RMS_REPORT_SIZE]);
void lmu_rms_report_resend();
