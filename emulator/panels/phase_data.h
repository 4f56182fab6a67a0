// The phase picture model: the emulator's own picture of every signal head of the configuration,
// one entry per phase and per switched-sign group in 32 picture slots. It is built once from the
// configuration, re-evaluated against the primary's lamp outputs at every display refresh, and
// carries the user's lamp-fault overrides (an aspect forced on or off in the simulated lamp
// hardware, or given a reduced simulated lamp load for lamp monitoring).
//
// Aspect slots are the colours of the lamp outputs (0 red, 1 amber, 2 green); callers address
// aspects by display position (0 top, 1 middle, 2 bottom of an upright head), which MapAspect turns
// into a slot: a pedestrian head shows red, green, then the wait indicator (driven by amber).
#pragma once

#include <QString>

#include <array>
#include <memory>

class CPhaseData {
  public:
    // Head type flags; the type index is the number of the lowest set bit (-1 for none).
    static constexpr int kTypeNone = 0;
    static constexpr int kTypeTraffic = 1;
    static constexpr int kTypePedestrian = 2;
    static constexpr int kTypeRightArrow = 4;
    static constexpr int kTypeLeftArrow = 8;
    static constexpr int kTypeUnassociatedArrow = 16;
    static constexpr int kTypeSignGroup = 32;

    // Override kinds.
    static constexpr int kOverrideNone = 0;
    static constexpr int kOverrideForced = 1;
    static constexpr int kOverrideLoad = 2;

    // Display states: lit, dark, dark or forced while an override is in force.
    static constexpr int kStateLit = 0;
    static constexpr int kStateDark = 1;
    static constexpr int kStateOverridden = 2;

    static constexpr int kAspects = 3;

    CPhaseData(int index, int type_flags);
    virtual ~CPhaseData() = default;

    // Present flag of an aspect slot (not a display position); 0 for a slot outside 0-2.
    int IsAspectPresent(int slot) const;
    int GetTypeIndex() const;
    int GetType() const { return type_; }
    QString GetName() const { return name_; }
    int GetIndex() const { return index_; }
    int GetAssociatedPhaseA() const { return associated_a_; }
    int GetAssociatedPhaseB() const { return associated_b_; }
    void SetAssociatedPhaseA(int slot) { associated_a_ = slot; }
    void SetAssociatedPhaseB(int slot) { associated_b_ = slot; }

    // Puts switched sign s into the slot SWHADD[s] names; a slot outside 0-2 adds nothing.
    void AddSign(int sign);
    // Display position to aspect slot; -1 for a position outside 0-2.
    int MapAspect(int position) const;
    bool IsAspectNormal(int position) const;
    // Recomputes every display state from the lamp outputs and the overrides.
    void Evaluate(bool lamp_supply_on);
    // Display state of a position; dark for a position outside 0-2.
    int GetAspectState(int position) const;
    QString GetAspectName(int position) const;
    bool HasLoadOverride(int position, int load) const;
    bool HasForceOverride(int position, bool on) const;
    int GetSignNumber(int position) const;
    // The override operations write firmware data: the caller holds the firmware-data lock. A
    // simulated load (the Failure menu) sets the application's simulated lamp load and fails the
    // same share of the head's lamps at the simulated junction (ConPrim/Sim/lamp_loads.h), where
    // the lamp-switch cards' sensors measure them; Force On and Force Off go to the drive
    // hardware's simulation as a correspondence fault. Each is a fault of the simulated hardware,
    // not of the processors: it stays through every restart of them (Restart, Restart in
    // Self-Test, the application's start after a Reserve State) until RestoreAspect removes it.
    void RestoreAspect(int position);
    void SetAspectLoad(int position, int load);
    void ForceAspect(int position, bool on);

    // The saved load of a position's aspect (the byte a simulated-load override displaced).
    int GetSavedLoad(int position) const;

  private:
    struct Aspect {
        int present = 0;
        int override_kind = kOverrideNone;
        int saved_load = 0;
        int override_value = 0;
        int display_state = kStateDark;
        unsigned char sign_flag = 0;
        int sign_number = 0;
    };
    const Aspect* AspectAt(int position) const;
    int LoadByteIndex(int slot) const { return 3 * index_ + slot; }

    std::array<Aspect, kAspects> aspects_{};
    int index_;
    QString name_;
    int associated_a_ = -1;
    int associated_b_ = -1;
    int type_;
};

class CPhaseDataArray {
  public:
    static constexpr int kSlots = 32;

    CPhaseDataArray() = default;
    virtual ~CPhaseDataArray();
    CPhaseDataArray(const CPhaseDataArray&) = delete;
    CPhaseDataArray& operator=(const CPhaseDataArray&) = delete;

    // The entry of a picture slot, or null; a slot outside 0-31 throws std::invalid_argument.
    CPhaseData* GetAt(int slot) const;
    // Builds or extends the entry of a slot (see Build); a slot outside 0-31 throws
    // std::invalid_argument.
    void AddPhase(int slot, int type_flags, int other);
    // Builds the model from the configuration, once at start-up. Sign groups beyond the 32
    // slots are left out.
    void Build();
    void ApplyAll(bool lamp_supply_on);

  private:
    std::array<std::unique_ptr<CPhaseData>, kSlots> entries_{};
};
