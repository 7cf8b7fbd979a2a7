// What the server does with one Modbus TCP request, apart from any socket:
// libmodbus receives the frame and writes the reply; this decides whether
// the frame is sound, which exception it earns, and which variables a write
// forces, and fills libmodbus's tables from one sample for the reply.
//
// Rules, in the order they are checked:
//   - the MBAP header must say protocol 0 and a length that matches the
//     frame received; otherwise the connection is closed (libmodbus reads a
//     frame by its function code, so a wrong length would leave the stream
//     out of step);
//   - a function code of 0 or from 128 up closes the connection too; other
//     functions than 1-6, 15 and 16 get exception 01;
//   - a read of addresses beyond the map's span gets 02, a count out of the
//     protocol's bounds 03; gaps read 0; before the first sample a read gets
//     06 (busy);
//   - a write must cover whole variables that accept writes: a gap, part of
//     a variable, a read-only variable or a client that may not write gets
//     02; a value out of its type's range (a coil other than 0xFF00/0x0000,
//     see decode_registers) gets 03, and then nothing is forced at all.
#pragma once

#include <modbus.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "debug_client.h"
#include "modbus_map.h"

namespace host::modbus {

struct Decision {
  enum class Kind { Reply, Exception, Close };
  Kind kind = Kind::Reply;
  int exception = 0; // MODBUS_EXCEPTION_*, with Kind::Exception
  // The forces a write makes, each the complete value of one variable.
  std::vector<std::pair<const Variable*, std::vector<uint8_t>>> writes;
};

class RequestHandler {
public:
  RequestHandler(const RegisterMap& map, WordOrder order);
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // `adu`: a whole TCP frame (MBAP header included) of `length` bytes, as
  // modbus_receive returns it. `may_write`: the client's writes are allowed.
  // `have_sample`: a complete sample fills the tables (else reads get 06).
  Decision decide(const uint8_t* adu, int length, bool may_write, bool have_sample) const;

  // Fills libmodbus's tables (coils, discrete inputs, holding and input
  // registers) with the values of `sample`; gaps and rows the sample lacks
  // are 0. True when the sample holds every mapped variable (a sample taken
  // before the server's rows were selected does not).
  bool fill(const Sample& sample);
  modbus_mapping_t* mapping() const { return mapping_; }

private:
  Decision decide_read(int function, const uint8_t* pdu, bool have_sample) const;
  Decision decide_write(int function, const uint8_t* pdu, int pdu_length, bool may_write) const;
  // Checks that [address, address + count) of `table` covers whole writable
  // variables; 0 or the exception.
  int check_write_range(Table table, uint32_t address, uint32_t count, bool may_write) const;

  const RegisterMap& map_;
  const WordOrder order_;
  modbus_mapping_t* mapping_ = nullptr;
};

// The MBAP header's length: 7 bytes (transaction, protocol, length, unit).
constexpr int kHeaderLength = 7;

} // namespace host::modbus
