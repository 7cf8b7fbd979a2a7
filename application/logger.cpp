// LOGGER function block: logs TEXT at level SEVERITY (its low 8 bits) on
// every rising edge of TRIGGER. TRIGGER_PREV is the edge memory, updated only
// by enabled calls, so a trigger that rose while the block was disabled logs
// at the first enabled call that still sees it TRUE.
#include <stdint.h>

#include "iec_cells.h"
#include "plc_blocks.h"
#include "plc_runtime.h"

extern "C" void LOGGER_init__(LOGGER* data__, BOOL retain) {
  const bool retained = retain != 0; // no cell of LOGGER is declared RETAIN
  iec::init(data__->EN, 1, retained);
  iec::init(data__->ENO, 1, retained);
  iec::init(data__->TRIGGER, 0, retained);
  iec::init(data__->TEXT, STRING{}, retained);
  iec::init(data__->SEVERITY, 2, retained);
  iec::init(data__->TRIGGER_PREV, 0, retained);
}

extern "C" void LOGGER_body__(LOGGER* data__) {
  if (!iec::block_enabled(*data__))
    return;
  // TRIGGER read once, so the edge that logs and the value remembered agree
  // even while the host changes the input.
  const BOOL trigger = IEC_GET(data__->TRIGGER);
  if (trigger && !IEC_GET(data__->TRIGGER_PREV)) {
    const STRING text = IEC_GET(data__->TEXT);
    const uint8_t level = static_cast<uint8_t>(IEC_GET(data__->SEVERITY) & 0xFF);
    LogMessage(level, text.chars, iec::string_length(text));
  }
  IEC_SET(data__->TRIGGER_PREV, trigger);
}
