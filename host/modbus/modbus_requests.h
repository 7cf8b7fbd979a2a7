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
//   - a function code of 0 or from 128 up closes the connection too;
//   - with a unit identifier set (--modbus-unit), a request for another unit
//     gets exception 0B (gateway target device failed to respond), as a
//     gateway answers for a unit that is not there; without one, every unit
//     identifier is answered (and echoed in the reply);
//   - function 43 with MEI type 14 is Read Device Identification (below);
//     other functions than 1-6, 15 and 16 get exception 01, whatever data
//     they carry (the server reads a frame by its MBAP length);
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
  // Reply: libmodbus answers from the tables; Answer: the server sends
  // `answer` (a reply PDU libmodbus cannot build) itself.
  enum class Kind { Reply, Exception, Close, Answer };
  Kind kind = Kind::Reply;
  int exception = 0; // MODBUS_EXCEPTION_*, with Kind::Exception
  // The forces a write makes, each the complete value of one variable.
  std::vector<std::pair<const Variable*, std::vector<uint8_t>>> writes;
  std::vector<uint8_t> answer; // with Kind::Answer: the PDU, function code first
};

// Read Device Identification (function 43, MEI type 14), which SCADA
// clients probe on connect. Conformity level 0x82: the basic objects
// (0 VendorName, 1 ProductCode, 2 MajorMinorRevision) and the regular ones
// this server has (4 ProductName, 5 ModelName, 6 UserApplicationName; no
// 3 VendorUrl), read as a stream (codes 1 basic, 2 regular; 3 extended
// gives the regular ones, there being no extended objects) or one at a
// time (code 4). A stream that starts at an object it does not hold starts
// at object 0; a single object it does not hold gets exception 02, a code
// other than 1-4 or a request of another length exception 03. Objects that
// do not fit one reply come in the next ("more follows"), each cut to what
// one reply can carry.
struct DeviceIdentity {
  std::string vendor;           // 0
  std::string product_code;     // 1
  std::string revision;         // 2
  std::string product_name;     // 4
  std::string model_name;       // 5: the program's identity
  std::string application_name; // 6: the program's file
};
constexpr uint8_t kDeviceIdConformity = 0x82;
constexpr int kAnyUnit = -1;

class RequestHandler {
public:
  // `unit`: the one unit identifier answered, or kAnyUnit.
  RequestHandler(const RegisterMap& map, WordOrder order, int unit = kAnyUnit, DeviceIdentity identity = {});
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
  Decision device_identification(const uint8_t* pdu, int pdu_length) const;

  const RegisterMap& map_;
  const WordOrder order_;
  const int unit_;
  const DeviceIdentity identity_;
  modbus_mapping_t* mapping_ = nullptr;
};

// The MBAP header's length: 7 bytes (transaction, protocol, length, unit).
constexpr int kHeaderLength = 7;
// The most a PDU carries (function code and data), and so the largest
// length field (the unit identifier and the PDU).
constexpr int kMostPdu = 253;
constexpr int kMostLengthField = kMostPdu + 1;

} // namespace host::modbus
