// A panel with nothing but the common shape, for the tests of the main window: an empty, hidden
// dialog with its placement.
#pragma once

#include "panels/panel_base.h"

class CPlaceholderPanel : public CPanelBase {
  public:
    using CPanelBase::CPanelBase;
};
