// The phase picture model over configuration globals set by each test (each test case runs in its
// own process): building the entries, names, aspect mapping, evaluation against the lamp outputs
// and the lamp-fault overrides.
#include "panels/phase_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/lamp_loads.h"

namespace {

// Clears the items the model reads: no phase is associated with another.
void clear_configuration() {
    RFZMSK = 0;
    std::memset(FACTAB, 0, sizeof FACTAB);
    std::memset(FAZTYP, 0, sizeof FAZTYP);
    std::memset(FAZLTY, 0, sizeof FAZLTY);
    // The fill puts 255 in each byte, the value the tables below use for "no parent". A fill with
    // 0 would make every phase a child of phase 0.
    std::memset(ASSFAZ, 0xFF, sizeof ASSFAZ);
    NUMSWH = 0;
    std::memset(SWHMSK, 0, sizeof SWHMSK);
    std::memset(SWHADD, 0, sizeof SWHADD);
}

// Shows these lamp words in both flash halves.
void set_lamps(uint32_t red, uint32_t amber, uint32_t green) {
    // With both records equal, the result of an evaluation cannot depend on which flash half it
    // reads.
    phdrv_record_a = {red, amber, green};
    phdrv_record_b = phdrv_record_a;
}

int present_count(const CPhaseData& entry) {
    return entry.IsAspectPresent(0) + entry.IsAspectPresent(1) + entry.IsAspectPresent(2);
}

// Slots 0 to 25 take a single letter. From slot 26 the letters start again with a 2 behind them,
// so slot 31 is letter 31 - 26 = 5, "F2".
TEST(PhaseData, NamesBySlot) {
    const struct {
        int slot;
        const char* name;
    } cases[] = {{0, "A"}, {2, "C"}, {25, "Z"}, {26, "A2"}, {31, "F2"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CPhaseData(c.slot, CPhaseData::kTypeTraffic).GetName(), QString::fromLatin1(c.name))
            << c.slot;
    }
}

// A type is a single bit and its index is the position of that bit: 16 is 1 << 4 and gives 4. Type
// 0 has no bit set and gives -1. Type 32 is valid but has no aspects until signs are added to it.
TEST(PhaseData, TypesGiveTheirAspectsAndTypeIndex) {
    const struct {
        int type;
        int index;
        int present[3];
    } cases[] = {{0, -1, {0, 0, 0}}, {1, 0, {1, 1, 1}},  {2, 1, {1, 1, 1}}, {4, 2, {0, 0, 1}},
                 {8, 3, {0, 0, 1}},  {16, 4, {0, 0, 1}}, {32, 5, {0, 0, 0}}};
    for (const auto& c : cases) {
        const CPhaseData entry(4, c.type);
        EXPECT_EQ(entry.GetTypeIndex(), c.index) << c.type;
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(entry.IsAspectPresent(slot), c.present[slot]) << c.type << " slot " << slot;
            EXPECT_EQ(entry.GetAspectState(slot), CPhaseData::kStateDark) << c.type;
        }
        // An aspect slot past the third one answers "not present" and does not throw, unlike a bad
        // entry slot in the array.
        EXPECT_EQ(entry.IsAspectPresent(3), 0);
        EXPECT_EQ(entry.GetAssociatedPhaseA(), -1);
        EXPECT_EQ(entry.GetAssociatedPhaseB(), -1);
    }
}

TEST(PhaseData, PedestrianPositionsSwapGreenAndWait) {
    const CPhaseData ped(2, CPhaseData::kTypePedestrian);
    const CPhaseData traffic(0, CPhaseData::kTypeTraffic);
    const char* ped_names[] = {"Red", "Green", "Wait"};
    const char* traffic_names[] = {"Red", "Amber", "Green"};
    // Position 1 is stored in slot 2 and position 2 in slot 1. The traffic head keeps position and
    // slot equal, so code that mixes the two up only shows on a pedestrian head.
    const int ped_slots[] = {0, 2, 1};
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(ped.MapAspect(position), ped_slots[position]);
        EXPECT_EQ(traffic.MapAspect(position), position);
        EXPECT_EQ(ped.GetAspectName(position), QString::fromLatin1(ped_names[position]));
        EXPECT_EQ(traffic.GetAspectName(position), QString::fromLatin1(traffic_names[position]));
    }
    EXPECT_EQ(ped.MapAspect(3), -1);
    EXPECT_EQ(ped.MapAspect(-1), -1);
}

TEST(PhaseDataArray, BuildsHeadsByPhaseTypeAndArrows) {
    struct Case {
        const char* name;
        uint32_t phases;
        uint8_t faztyp[5];
        uint8_t fazlty[5];
        uint8_t assfaz[5];
        int types[5];  // -2: no entry
        int assoc_a0;
        int assoc_b0;
    };
    // FAZTYP 0 and 3 give type 1, and 1 and 4 give type 2. For FAZTYP 2, FAZLTY chooses the arrow:
    // 1 gives type 8 and fills the parent's A link, 2 gives type 4 and fills its B link, and 0
    // gives type 16, which needs no parent. The parents left out of a row become 0, which would
    // mean phase 0, but those phases are not in the row's mask.
    const Case cases[] = {
        {"Example", 0x7, {0, 0, 1}, {}, {255, 255, 255}, {1, 1, 2, -2, -2}, -1, -1},
        {"KindsThreeAndFour", 0x3, {3, 4}, {}, {255, 255}, {1, 2, -2, -2, -2}, -1, -1},
        {"TwoArrowsOnATrafficPhase", 0x7, {0, 2, 2}, {0, 1, 2}, {255, 0, 0}, {1, 8, 4, -2, -2}, 1, 2},
        {"ArrowWithoutParentHasNoEntry", 0x3, {0, 2}, {0, 1}, {255, 255}, {1, -2, -2, -2, -2}, -1, -1},
        {"UnassociatedArrow", 0x3, {0, 2}, {0, 0}, {255, 255}, {1, 16, -2, -2, -2}, -1, -1},
        {"UnknownKindHasNoEntry", 0x3, {0, 7}, {}, {255, 255}, {1, -2, -2, -2, -2}, -1, -1},
        {"ParentOfAnArrowWithNoArrowKind", 0x3, {0, 0}, {0, 0}, {255, 0}, {1, 1, -2, -2, -2}, -1, -1},
    };
    for (const Case& c : cases) {
        // The configuration is global, so without this a row would inherit what the previous row
        // set.
        clear_configuration();
        RFZMSK = c.phases;
        std::memcpy(FAZTYP, c.faztyp, sizeof c.faztyp);
        std::memcpy(FAZLTY, c.fazlty, sizeof c.fazlty);
        std::memcpy(ASSFAZ, c.assfaz, sizeof c.assfaz);
        CPhaseDataArray model;
        model.Build();
        for (int slot = 0; slot < 5; ++slot) {
            const CPhaseData* entry = model.GetAt(slot);
            if (c.types[slot] == -2) {
                EXPECT_EQ(entry, nullptr) << c.name << " slot " << slot;
                continue;
            }
            ASSERT_NE(entry, nullptr) << c.name << " slot " << slot;
            EXPECT_EQ(entry->GetType(), c.types[slot]) << c.name << " slot " << slot;
            EXPECT_EQ(entry->GetIndex(), slot);
        }
        // Every row has phase 0 as a traffic phase, so slot 0 has an entry here. The links are
        // kept on the parent, not on the arrow.
        EXPECT_EQ(model.GetAt(0)->GetAssociatedPhaseA(), c.assoc_a0) << c.name;
        EXPECT_EQ(model.GetAt(0)->GetAssociatedPhaseB(), c.assoc_b0) << c.name;
    }
}

TEST(PhaseDataArray, NoHeadFacilityGivesEmptyEntriesButKeepsSignGroups) {
    clear_configuration();
    RFZMSK = 0x7;
    FAZTYP[2] = 1;
    // With this set, the phases still get entries, but of type none and without aspects. That
    // differs from a null entry, which means that the slot is not used at all.
    FACTAB[22] = 1;
    NUMSWH = 1;
    // Bit 3 is the first slot after the three phases, so it belongs to the only sign group.
    SWHMSK[0] = 1u << 3;
    CPhaseDataArray model;
    model.Build();
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NE(model.GetAt(slot), nullptr);
        EXPECT_EQ(model.GetAt(slot)->GetType(), CPhaseData::kTypeNone);
        EXPECT_EQ(present_count(*model.GetAt(slot)), 0);
    }
    ASSERT_NE(model.GetAt(3), nullptr);
    EXPECT_EQ(model.GetAt(3)->GetType(), CPhaseData::kTypeSignGroup);
    EXPECT_EQ(model.GetAt(3)->IsAspectPresent(0), 1);
}

TEST(PhaseDataArray, SignsGoToTheirSlotsOfTheGroupAfterThePhases) {
    clear_configuration();
    RFZMSK = 0x3;
    // This counts groups, not signs: two groups take slots 2 and 3 after the two phases, while
    // sign number 5 is still accepted. SWHMSK is indexed by sign, its bit picks the group's slot,
    // and SWHADD picks the aspect within the group.
    NUMSWH = 2;
    SWHMSK[0] = 1u << 2;  // sign 0 in group slot 2, top
    SWHMSK[5] = 1u << 2;  // sign 5 in group slot 2, bottom
    SWHADD[5] = 2;
    SWHMSK[6] = 1u << 3;  // sign 6 in group slot 3, at a slot a head does not have: left out
    SWHADD[6] = 7;
    CPhaseDataArray model;
    model.Build();
    const CPhaseData* group = model.GetAt(2);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetType(), CPhaseData::kTypeSignGroup);
    EXPECT_EQ(group->GetName(), QStringLiteral("C"));
    EXPECT_EQ(group->IsAspectPresent(0), 1);
    EXPECT_EQ(group->IsAspectPresent(1), 0);
    EXPECT_EQ(group->IsAspectPresent(2), 1);
    EXPECT_EQ(group->GetSignNumber(0), 0);
    EXPECT_EQ(group->GetSignNumber(2), 5);
    // The name is not the sign's number, which is 5 here.
    EXPECT_EQ(group->GetAspectName(2), QStringLiteral("2"));
    // The group keeps its entry even though its only sign was left out.
    ASSERT_NE(model.GetAt(3), nullptr);
    EXPECT_EQ(present_count(*model.GetAt(3)), 0);
}

TEST(PhaseDataArray, SignGroupsBeyondTheSlotsAreLeftOut) {
    clear_configuration();
    // Bits 4 to 31 are set, yet the groups are expected from slot 28, so their start follows the
    // number of phases and not the highest phase bit.
    RFZMSK = 0xFFFFFFF0u;  // 28 phases
    // Ten groups from slot 28 would run to slot 37; only the four in slots 28 to 31 fit.
    NUMSWH = 10;
    for (int l = 0; l < 32; ++l) {
        SWHMSK[l] = 0xFFFFFFFFu;
    }
    CPhaseDataArray model;
    model.Build();
    for (int slot = 28; slot < 32; ++slot) {
        ASSERT_NE(model.GetAt(slot), nullptr) << slot;
        EXPECT_EQ(model.GetAt(slot)->GetType(), CPhaseData::kTypeSignGroup) << slot;
    }
}

TEST(PhaseDataArray, SlotsOutsideTheModelAreRefused) {
    CPhaseDataArray model;
    for (int slot : {-1, 32, 1000}) {
        EXPECT_THROW(model.GetAt(slot), std::invalid_argument) << slot;
        EXPECT_THROW(model.AddPhase(slot, CPhaseData::kTypeTraffic, -1), std::invalid_argument) << slot;
    }
    // A slot in range without an entry gives null, here because nothing was built. Only a slot out
    // of range throws.
    EXPECT_EQ(model.GetAt(31), nullptr);
}

TEST(PhaseData, EvaluateFollowsTheLampOutputsAndTheSupply) {
    CPhaseData a(0, CPhaseData::kTypeTraffic);
    CPhaseData c(2, CPhaseData::kTypePedestrian);
    struct Case {
        uint32_t red, amber, green;
        bool supply;
        int a_states[3];
        int c_states[3];  // by position: red man, green man, wait
    };
    // In these tables 0 is lit and 1 is dark. In the third row, red and amber 0x4 set bit 2, the
    // pedestrian phase: amber drives its wait lamp, so positions 0 and 2 are lit and the green man
    // is dark. The last row has all outputs on but no supply, so everything is dark.
    const Case cases[] = {
        {0x0, 0x0, 0x1, true, {1, 1, 0}, {1, 1, 1}},
        {0x1, 0x1, 0x4, true, {0, 0, 1}, {1, 0, 1}},
        {0x4, 0x4, 0x0, true, {1, 1, 1}, {0, 1, 0}},
        {0x7, 0x7, 0x7, false, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& k : cases) {
        set_lamps(k.red, k.amber, k.green);
        a.Evaluate(k.supply);
        c.Evaluate(k.supply);
        for (int position = 0; position < 3; ++position) {
            EXPECT_EQ(a.GetAspectState(position), k.a_states[position]) << k.red << k.amber << k.green;
            EXPECT_EQ(c.GetAspectState(position), k.c_states[position]) << k.red << k.amber << k.green;
        }
    }
}

TEST(PhaseData, ForcedAspectsAndSimulatedLoads) {
    CPhaseData c(2, CPhaseData::kTypePedestrian);
    set_lamps(0, 0, 0);

    // Forcing position 1 of a pedestrian head forces its green slot; it is lit even with the
    // lamp supply off.
    c.ForceAspect(1, true);
    EXPECT_TRUE(c.HasForceOverride(1, true));
    EXPECT_FALSE(c.HasForceOverride(1, false));
    EXPECT_FALSE(c.IsAspectNormal(1));
    // Position 2 is stored in slot 1, so it would be the one overridden if the force skipped the
    // position mapping.
    EXPECT_TRUE(c.IsAspectNormal(2));
    c.Evaluate(false);
    EXPECT_EQ(c.GetAspectState(1), CPhaseData::kStateLit);
    EXPECT_EQ(c.GetAspectState(2), CPhaseData::kStateDark);

    // Forced off: shown as overridden while the output is on.
    set_lamps(0, 0, 0x4);
    c.ForceAspect(1, false);
    EXPECT_TRUE(c.HasForceOverride(1, false));
    EXPECT_FALSE(c.HasForceOverride(1, true));
    c.Evaluate(true);
    EXPECT_EQ(c.GetAspectState(1), CPhaseData::kStateOverridden);

    // Back to normal: the state changes at the next evaluation.
    c.RestoreAspect(1);
    EXPECT_TRUE(c.IsAspectNormal(1));
    // Restoring only removes the override; the state shown is the one from the last evaluation.
    EXPECT_EQ(c.GetAspectState(1), CPhaseData::kStateOverridden);
    c.Evaluate(true);
    EXPECT_EQ(c.GetAspectState(1), CPhaseData::kStateLit);
}

TEST(PhaseData, SimulatedLoadsKeepTheConfigurationsLoad) {
    CPhaseData b(1, CPhaseData::kTypeTraffic);
    // The loads hold three bytes per phase, one per colour, so red of phase 1 is at 3 * 1 + 0 = 3.
    const int red_byte = 3 * 1 + 0;
    LMU_sim_loads[red_byte] = 200;
    set_lamps(0x2, 0, 0);

    b.SetAspectLoad(0, 100);
    EXPECT_EQ(LMU_sim_loads[red_byte], 100);
    EXPECT_TRUE(b.HasLoadOverride(0, 100));
    b.SetAspectLoad(0, 50);
    EXPECT_EQ(LMU_sim_loads[red_byte], 50);
    EXPECT_TRUE(b.HasLoadOverride(0, 50));
    EXPECT_FALSE(b.HasLoadOverride(0, 100));
    // The load is saved when the first override starts. Saving again at the change from 100 to 50
    // would keep 100 and lose the configuration's 200.
    EXPECT_EQ(b.GetSavedLoad(0), 200);

    // A simulated load always shows the overridden picture, also while the output is on.
    b.SetAspectLoad(0, 150);
    b.Evaluate(true);
    EXPECT_EQ(b.GetAspectState(0), CPhaseData::kStateOverridden);

    // A force replaces the load override and puts the load back first.
    b.ForceAspect(0, true);
    EXPECT_EQ(LMU_sim_loads[red_byte], 200);
    // The force has ended the earlier load override, so this one saves the load anew, and the
    // restore below must find 200 again.
    b.SetAspectLoad(0, 0);
    EXPECT_EQ(LMU_sim_loads[red_byte], 0);
    b.RestoreAspect(0);
    EXPECT_EQ(LMU_sim_loads[red_byte], 200);
    EXPECT_TRUE(b.IsAspectNormal(0));
}

// Each Failure item's load fails its share of the head's four lamps at the simulated junction, on
// either supply's menu; Normal and a force put them back; only that head's colour is touched.
TEST(PhaseData, SimulatedLoadsFailTheHeadsLampsAtTheJunction) {
    struct load_case_T {
        uint8_t supply;  // LMU_voltage_type
        int load;
        int failed;
    };
    // Each failed lamp takes 50 off the load with supply 0 and 10 with supply 2, so 150 and 30
    // both mean one lamp, and 0 means all four.
    const load_case_T cases[] = {{0, 150, 1}, {0, 100, 2}, {0, 50, 3}, {0, 0, 4},
                                 {2, 30, 1},  {2, 20, 2},  {2, 10, 3}, {2, 0, 4}};
    for (const load_case_T& c : cases) {
        // The failed lamps are global, and the checks below compare the whole phase mask, so each
        // case must start with none failed.
        SIM_lamps_mend();
        // The supply has to be set before the load, because it decides how many lamps a load
        // stands for.
        LMU_voltage_type = c.supply;
        CPhaseData b(1, CPhaseData::kTypeTraffic);
        b.SetAspectLoad(2, c.load);
        EXPECT_EQ(sim_lamps_failed.failed[1][2], c.failed) << int{c.supply} << " " << c.load;
        EXPECT_EQ(sim_lamps_failed.phases, 1u << 1);
        EXPECT_EQ(
            sim_lamps_failed.failed[1][0] | sim_lamps_failed.failed[1][1] | sim_lamps_failed.failed[0][2], 0);
        // The current falls with the lamps left: with one of four failed, 200 * 3 / 4 = 150.
        EXPECT_EQ(SIM_lamps_left_mA(200, 1, 2), 200 * (SIM_HEAD_LAMPS - c.failed) / SIM_HEAD_LAMPS);
        b.RestoreAspect(2);
        EXPECT_EQ(sim_lamps_failed.failed[1][2], 0);
        EXPECT_EQ(sim_lamps_failed.phases, 0u);
        // The lamps are failed again so that the force has a failure to clear.
        b.SetAspectLoad(2, c.load);
        b.ForceAspect(2, true);
        EXPECT_EQ(sim_lamps_failed.phases, 0u) << "a force replaces the failure";
        b.RestoreAspect(2);
    }
    LMU_voltage_type = 0;
}

TEST(PhaseDataArray, ApplyAllEvaluatesEveryEntry) {
    clear_configuration();
    RFZMSK = 0x7;
    FAZTYP[2] = 1;
    CPhaseDataArray model;
    model.Build();
    // Red 0x6 covers phases 1 and 2, green 0x1 phase 0. Each entry has one lit aspect, so an entry
    // that was skipped would show.
    set_lamps(0x6, 0x0, 0x1);
    model.ApplyAll(true);
    EXPECT_EQ(model.GetAt(0)->GetAspectState(2), CPhaseData::kStateLit);
    EXPECT_EQ(model.GetAt(1)->GetAspectState(0), CPhaseData::kStateLit);
    EXPECT_EQ(model.GetAt(2)->GetAspectState(0), CPhaseData::kStateLit);
    // Position 1 of the pedestrian head reads the green output, whose bit 2 is off.
    EXPECT_EQ(model.GetAt(2)->GetAspectState(1), CPhaseData::kStateDark);
}

}  // namespace
