/*
 * Turns the firmware's configuration tables into picture entries and keeps the display state of
 * their aspects up to date. Build fills the slots through AddPhase, phases first and sign groups
 * after them; ApplyAll then has each entry work out its states from the lamp outputs and its
 * overrides. The override methods change the entry and the simulated lamp hardware together, and
 * the new state shows after the next Evaluate. Display positions go through MapAspect before they
 * reach the aspect array, which is indexed by lamp colour.
 */
#include "panels/phase_data.h"

#include <bit>
#include <stdexcept>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/System/prim_executive.h"
#include "platform/string_table.h"

namespace {

constexpr int kFactabNoHeads = 22;  // FACTAB byte: the configuration pictures no lamps
constexpr int kLeftArrowLink = 1;   // FAZLTY of an arrow left of its parent phase
constexpr int kRightArrowLink = 2;  // FAZLTY of an arrow right of its parent phase
constexpr int kStringRed = 26;
constexpr int kStringAmber = 27;
constexpr int kStringGreen = 28;
constexpr int kStringWait = 29;

// The Failure menu's loads are the application's simulated loads of a head whose lamps all work,
// 40 (tenths of a watt) on an extra-low-voltage supply and 200 (watts) otherwise, less an equal
// share for each failed lamp: the lamps of a load that are failed, of the head's SIM_HEAD_LAMPS.
constexpr int kElvSupply = 2;
// Clamps the load to the range from 0 to the whole, then divides the missing part by one lamp's
// share; adding half a share rounds to the nearest lamp. With four lamps to a head, for example,
// the share of 200 is 50 and a load of 100 gives (100 + 25) / 50 = 2 failed lamps. SIM_HEAD_LAMPS
// must not exceed 40, or the integer share on the extra-low-voltage supply becomes 0 and the
// division fails.
int failed_lamps(int load) {
    const int whole = LMU_voltage_type == kElvSupply ? 40 : 200;
    const int share = whole / SIM_HEAD_LAMPS;
    const int left = load < 0 ? 0 : load > whole ? whole : load;
    return (whole - left + share / 2) / share;
}

void check_slot(int slot) {
    if (slot < 0 || slot >= CPhaseDataArray::kSlots) {
        throw std::invalid_argument("picture slot outside 0-31");
    }
}

}  // namespace

CPhaseData::CPhaseData(int index, int type_flags) : index_(index), type_(type_flags) {
    // Slots 0 to 25 are named A to Z, and later ones start the alphabet again with a 2 added: slot
    // 27 is B2.
    const QChar letter(QLatin1Char(static_cast<char>('A' + index % 26)));
    name_ = index >= 26 ? QString(letter) + QLatin1Char('2') : QString(letter);
    // A traffic or pedestrian head has three lamps, an arrow only the green one. A sign group
    // starts with none and gains them through AddSign.
    switch (type_flags) {
        case kTypeTraffic:
        case kTypePedestrian:
            for (Aspect& a : aspects_) {
                a.present = 1;
            }
            break;
        case kTypeRightArrow:
        case kTypeLeftArrow:
        case kTypeUnassociatedArrow:
            aspects_[2].present = 1;
            break;
        default:
            break;
    }
}

int CPhaseData::IsAspectPresent(int slot) const {
    return slot >= 0 && slot < kAspects ? aspects_[slot].present : 0;
}

int CPhaseData::GetTypeIndex() const {
    // Each type is a single bit, so the count of trailing zeros numbers them: a sign group, 32,
    // has index 5.
    return type_ == 0 ? -1 : std::countr_zero(static_cast<unsigned>(type_));
}

// The bound is in bytes, so it matches the table's length only while SWHADD has one-byte entries.
// When two signs name the same slot, the later call's number replaces the earlier one.
void CPhaseData::AddSign(int sign) {
    if (sign < 0 || sign >= static_cast<int>(sizeof SWHADD)) {
        return;
    }
    const int slot = SWHADD[sign];
    if (slot >= kAspects) {
        return;
    }
    aspects_[slot].present = 1;
    aspects_[slot].sign_flag = 1;
    aspects_[slot].sign_number = sign;
}

int CPhaseData::MapAspect(int position) const {
    if (position < 0 || position >= kAspects) {
        return -1;
    }
    if (type_ == kTypePedestrian && position != 0) {
        // Swaps 1 and 2 and leaves the top lamp alone, so applying the mapping twice gives the
        // position back.
        return 3 - position;
    }
    return position;
}

const CPhaseData::Aspect* CPhaseData::AspectAt(int position) const {
    const int slot = MapAspect(position);
    return slot < 0 ? nullptr : &aspects_[slot];
}

bool CPhaseData::IsAspectNormal(int position) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr && a->override_kind == kOverrideNone;
}

// A forced aspect follows its override value whatever the lamp supply does, and when forced on it
// shows as plain lit. Forced off, or under a load override, it shows kStateOverridden even while
// its lamp output is on. An aspect that is not present is skipped and keeps its initial dark
// state.
void CPhaseData::Evaluate(bool lamp_supply_on) {
    for (int position = 0; position < kAspects; ++position) {
        const int slot = MapAspect(position);
        Aspect& a = aspects_[slot];
        if (a.present == 0) {
            continue;
        }
        bool lit = false;
        switch (a.override_kind) {
            case kOverrideNone:
                lit = lamp_output_bit(index_, slot) && lamp_supply_on;
                break;
            case kOverrideForced:
                lit = a.override_value == 1;
                break;
            default:
                break;
        }
        a.display_state =
            lit ? kStateLit : (a.override_kind == kOverrideNone ? kStateDark : kStateOverridden);
    }
}

int CPhaseData::GetAspectState(int position) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr ? a->display_state : kStateDark;
}

QString CPhaseData::GetAspectName(int position) const {
    const int slot = MapAspect(position);
    if (type_ == kTypeSignGroup) {
        return QString::number(slot);
    }
    switch (slot) {
        case 0:
            return LoadResourceString(kStringRed);
        case 1:
            return LoadResourceString(type_ == kTypePedestrian ? kStringWait : kStringAmber);
        case 2:
            return LoadResourceString(kStringGreen);
        default:
            return QString();
    }
}

bool CPhaseData::HasLoadOverride(int position, int load) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr && a->override_kind == kOverrideLoad && a->override_value == load;
}

bool CPhaseData::HasForceOverride(int position, bool on) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr && a->override_kind == kOverrideForced && a->override_value == (on ? 1 : 0);
}

int CPhaseData::GetSignNumber(int position) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr ? a->sign_number : 0;
}

int CPhaseData::GetSavedLoad(int position) const {
    const Aspect* a = AspectAt(position);
    return a != nullptr ? a->saved_load : 0;
}

// Undoes the override where it was made, then marks the aspect normal. SetAspectLoad and
// ForceAspect call this first, so an aspect carries at most one override and no earlier fault or
// held load stays behind in the simulation.
void CPhaseData::RestoreAspect(int position) {
    const int slot = MapAspect(position);
    if (slot < 0) {
        return;
    }
    Aspect& a = aspects_[slot];
    if (a.override_kind == kOverrideForced) {
        // The fault is cleared with the same on or off value it was set with, so override_value
        // must still be the old one here.
        sim_lamp_fault_clear(static_cast<uint8_t>(index_), static_cast<uint8_t>(slot),
                             static_cast<uint8_t>(a.override_value == 1 ? 1 : 0));
    } else if (a.override_kind == kOverrideLoad) {
        // The load the override displaced comes back: the saved load, or the one the application
        // has set its simulated loads to since.
        LMU_sim_load_release(LoadByteIndex(slot));
        if (type_ != kTypeSignGroup) {
            SIM_lamps_failed_set(index_, slot, 0);
        }
    }
    a.override_kind = kOverrideNone;
}

void CPhaseData::SetAspectLoad(int position, int load) {
    const int slot = MapAspect(position);
    if (slot < 0) {
        return;
    }
    // Has to come before the fields change, because undoing a forced state needs the old value,
    // and before the load is read, because it releases an earlier hold.
    RestoreAspect(position);
    Aspect& a = aspects_[slot];
    // HasLoadOverride compares with this full value, while the hold below receives a single byte,
    // so loads belong in the range 0 to 255.
    a.override_value = load;
    a.override_kind = kOverrideLoad;
    // Read before the hold below, or the override itself would be saved. Every entry owns three
    // consecutive bytes: slot 2 of entry 4 is byte 14.
    a.saved_load = LMU_sim_loads[LoadByteIndex(slot)];
    // Held: the application's own setting of its simulated loads (at its data's initialisation, at
    // the simulation's start) keeps this one, as the lamps stay failed over a restart.
    LMU_sim_load_hold(LoadByteIndex(slot), static_cast<uint8_t>(load));
    // The same lamps fail at the simulated junction, where the drive hardware measures them.
    if (type_ != kTypeSignGroup) {
        SIM_lamps_failed_set(index_, slot, failed_lamps(load));
    }
}

void CPhaseData::ForceAspect(int position, bool on) {
    const int slot = MapAspect(position);
    if (slot < 0) {
        return;
    }
    RestoreAspect(position);
    Aspect& a = aspects_[slot];
    a.override_kind = kOverrideForced;
    a.override_value = on ? 1 : 0;
    sim_lamp_fault_set(static_cast<uint8_t>(index_), static_cast<uint8_t>(slot),
                       static_cast<uint8_t>(a.override_value));
}

CPhaseDataArray::~CPhaseDataArray() {
    for (std::unique_ptr<CPhaseData>& entry : entries_) {
        entry.reset();
    }
}

CPhaseData* CPhaseDataArray::GetAt(int slot) const {
    check_slot(slot);
    return entries_[slot].get();
}

// The meaning of other depends on the type: for an arrow it is the parent's slot, for a sign group
// the number of the sign to add, and -1 means there is no second party. An existing entry is kept
// and its type is not changed, so repeated calls for a sign group collect its signs. AddPhase(3,
// kTypeLeftArrow, 1) creates entry 3 and records 3 as associated phase A of entry 1; a right arrow
// goes to B.
void CPhaseDataArray::AddPhase(int slot, int type_flags, int other) {
    check_slot(slot);
    if (entries_[slot] == nullptr) {
        entries_[slot] = std::make_unique<CPhaseData>(slot, type_flags);
    }
    // A sign number must not be taken for a slot, so a sign group always works on its own entry.
    const bool own = other == -1 || (type_flags & CPhaseData::kTypeSignGroup) != 0;
    if (!own) {
        check_slot(other);
    }
    CPhaseData* target = own ? entries_[slot].get() : entries_[other].get();
    if (target == nullptr) {
        return;  // an arrow whose parent has no entry
    }
    if (type_flags == CPhaseData::kTypeRightArrow) {
        target->SetAssociatedPhaseB(slot);
    } else if (type_flags == CPhaseData::kTypeLeftArrow) {
        target->SetAssociatedPhaseA(slot);
    } else if (type_flags == CPhaseData::kTypeSignGroup) {
        target->AddSign(other);
    }
}

void CPhaseDataArray::Build() {
    // The model starts with no override: every lamp of the simulated junction works.
    SIM_lamps_mend();
    // The bits are only counted, so phases are taken to be numbered 0 to n - 1 without gaps.
    const int n = std::popcount(RFZMSK);
    uint32_t done = 0;
    auto is_done = [&done](int phase) { return (done & (1u << phase)) != 0; };
    auto mark_done = [&done](int phase) { done |= 1u << phase; };

    for (int j = 0; j < n; ++j) {
        // Without lamps each phase still gets an entry, but one with no aspects present.
        if (FACTAB[kFactabNoHeads] != 0) {
            AddPhase(j, CPhaseData::kTypeNone, -1);
            continue;
        }
        if (FAZTYP[j] == 0) {
            bool got_arrow = false;
            for (int k = 0; k < n; ++k) {
                if (ASSFAZ[k] != j) {
                    continue;
                }
                // The parent goes in before its arrow, because AddPhase drops the link when the
                // parent has no entry.
                if (!is_done(j)) {
                    AddPhase(j, CPhaseData::kTypeTraffic, -1);
                    mark_done(j);
                }
                // If phase 2 names phase 0 in ASSFAZ and has link 1, both are entered during the
                // turn of phase 0, and phase 2 is skipped at its own turn by its done bit.
                if (!is_done(k) && (FAZLTY[k] == kLeftArrowLink || FAZLTY[k] == kRightArrowLink)) {
                    AddPhase(k,
                             FAZLTY[k] == kLeftArrowLink ? CPhaseData::kTypeLeftArrow
                                                         : CPhaseData::kTypeRightArrow,
                             j);
                    mark_done(k);
                    got_arrow = true;
                }
            }
            if (got_arrow) {
                continue;
            }
        }
        if (is_done(j)) {
            continue;
        }
        int type = -1;
        switch (FAZTYP[j]) {
            case 0:
            case 3:
                type = CPhaseData::kTypeTraffic;
                break;
            case 1:
            case 4:
                type = CPhaseData::kTypePedestrian;
                break;
            case 2:
                // An arrow with a link is left undone here; if its parent has a higher number, the
                // search above enters it when the parent's turn comes.
                if (FAZLTY[j] == 0) {
                    type = CPhaseData::kTypeUnassociatedArrow;
                }
                break;
            default:
                break;
        }
        if (type != -1) {
            AddPhase(j, type, -1);
            mark_done(j);
        }
    }

    // Sign groups take the slots after the phases, as far as the 32 slots reach.
    for (int k = n; k < n + NUMSWH && k < kSlots; ++k) {
        for (int l = 0; l < 32; ++l) {
            if ((SWHMSK[l] & (1u << k)) != 0) {
                AddPhase(k, CPhaseData::kTypeSignGroup, l);
            }
        }
    }
}

void CPhaseDataArray::ApplyAll(bool lamp_supply_on) {
    // Slots may be empty, for instance a phase whose type the switch in Build does not handle.
    for (const std::unique_ptr<CPhaseData>& entry : entries_) {
        if (entry != nullptr) {
            entry->Evaluate(lamp_supply_on);
        }
    }
}
