// What the panels ask of the window layer that creates them, without knowing it. The view
// implements PanelHost and hands it to every panel (CPanelBase::set_panel_host) and to every stream
// window; the main window implements PanelFrame, which a panel finds as its top-level window.
#pragma once

class CPhaseData;

// Where the view relays a control bit set in one panel, so that the other kind of panel's box
// follows it.
enum class ControlBitTarget {
    // The integral OTU panel's box, taken only while the controller has serial UTC (no integral
    // OTU facility): a serial MOVA window's unit 0 bit is then a serial UTC control bit.
    kOtuPanelForSerialUtc,
    // The integral OTU panel's box, whatever the facility.
    kOtuPanel,
    // The control bit of every serial MOVA window.
    kSerialMovaWindows,
};

class PanelHost {
  public:
    // Relays a control bit set from a panel to the target's box; value 0 clears it, any other
    // sets it.
    virtual void SetBitFromPanel(ControlBitTarget target, int bit, int value) = 0;
    // The phase picture entry of a picture slot; null when there is none or the slot is outside
    // 0-31.
    virtual CPhaseData* GetPhaseData(int slot) const = 0;
    // Inverts the additional-information flag and hands it to every stream window.
    virtual void OnToggleAdditionalInfo() = 0;

  protected:
    ~PanelHost() = default;
};

class PanelFrame {
  public:
    // Shows the help, as F1 in the main window does.
    virtual void OnHelp() = 0;

  protected:
    ~PanelFrame() = default;
};
