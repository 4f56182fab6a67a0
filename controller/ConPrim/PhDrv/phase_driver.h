// The phase driver: signals on and off, lamp drive, flash control, the lamp supply and the
// P/Bus watchdog counts. Not built yet: the entries keep their places and step counts.
#pragma once

#include <cstdint>

void PHDRV_200ms();
void PHDRV_signals_wanted_200ms();
void PHDRV_signals_on_input_20ms();
void PHDRV_panel_20ms();
void FLSHCTL_request();
void LMPSUPCTRL();
void pbus_sec_watchdogs();
