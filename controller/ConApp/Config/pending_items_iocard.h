// Configuration items that the I/O card system reads, with the values they hold before a
// configuration is loaded. Named by their mnemonics like every other item.
#pragma once

#include <cstdint>

extern uint8_t NUMPRT;                                   // item 514: I/O ports in use (at most 31)
extern uint32_t OPPRT;                                   // item 515: bit p = port p is an output port
extern uint8_t IOMAP[31];                                // item 516: physical port to physical position
extern uint8_t IOA_IOMAP[248];                           // item 434: logical line to physical line
extern uint8_t INVIOPALL[31];                            // item 353: inverted sense per logical line
extern uint8_t HSFI0[31];                                // items 306/371: 0 forces a line inactive
extern uint8_t HSFI1[31];                                // items 307/372: 1 forces a line active
extern uint8_t DFA0ALL[31];                              // items 308/374: faulty-card action, bit 0
extern uint8_t DFA1ALL[31];                              // items 309/375: faulty-card action, bit 1
extern uint8_t NODFMALL[31];                             // items 167/373: exempt from detector monitoring
extern uint16_t IOBMSK;                                  // item 352: bit n = I/O card n fitted
extern uint8_t serial_io_card_type[16];                  // item 891: byte n = required type of card n
extern uint8_t cfg_force_inputs_active_on_card_type[8];  // item 972
extern uint8_t KSTCFG[6];                                // item 853: byte 0 = kerbside test output line
extern uint8_t LSTGRP;                                   // item 544: last stream
extern uint8_t STRTYP[8];                                // item 523: stream types
extern uint8_t PV1INP[8];                                // item 850: each stream's link input line
extern uint8_t LKATME[8];                                // item 38: per stream, active link time
extern uint8_t LKITME[8];                                // item 39: per stream, inactive link time
extern uint8_t MPAALL[4];                                // item 346: manual-panel assignments
extern char IO_MNEMONIC_TABLE[248][8];                   // item 838: eight characters per line
