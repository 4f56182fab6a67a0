// What the panels ask of the window layer that creates them, without knowing it. The view
// implements PanelHost and hands it to every panel (CPanelBase::set_panel_host) and to every stream
// window; the main window implements PanelFrame, which a panel finds as its top-level window.
#pragma once

class CPhaseData;

class PanelHost {
  public:
    // Relays a control bit set from a panel: target 0 the OTU panel's box (serial UTC only),
    // 1 the OTU panel's box always, any other the serial MOVA windows.
    virtual void SetBitFromPanel(int target, int bit, int value) = 0;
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
