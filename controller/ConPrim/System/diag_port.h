// The primary's diagnostic serial port, as the board has it: a transmit buffer that the primary
// writes and the engineer's terminal reads, and a receive buffer of the keys the terminal sends.
// The controller self-test talks to the engineer here. The primary never waits on the port: a
// text that does not fit the transmit buffer is cut at the room left (the terminal takes the
// output after every 200 ms, far more often than the buffer can fill), and a key that finds the
// receive buffer full is refused. The terminal (the host's
// Diagnostic Port window, fwrun --selftest, a test) takes the output and puts keys under the
// firmware-data lock, as every firmware value is touched.
#pragma once

#include <cstdint>

constexpr int DIAG_PORT_TX_SIZE = 8192;
constexpr int DIAG_PORT_RX_SIZE = 256;

// Both buffers emptied: the board powered up. The host calls it before a start of both processors;
// a restart of the primary alone keeps them.
void diag_port_reset();

// The primary's side.
// Appends text to the transmit buffer; what does not fit is left out.
void diag_port_write(const char* text);
// The room left in the transmit buffer, in characters.
int diag_port_tx_room();
// The next key the terminal sent, or -1 when none is waiting.
int diag_port_read_key();

// The terminal's side.
// Moves up to size characters of output into buffer; returns how many.
int diag_port_take_output(char* buffer, int size);
// Puts one key into the receive buffer; false when it is full.
bool diag_port_put_key(uint8_t key);
