// Sparkplug B (--mqtt-sparkplug GROUP/NODE): the host is edge node NODE of
// group GROUP, its published variables are the node's metrics.
//
//   spBv1.0/GROUP/NBIRTH/NODE  after each connect and each rebirth: seq 0,
//                              the metrics "bdSeq" (UInt64), "Node
//                              Control/Rebirth" (Boolean, false) and every
//                              variable with its name, alias, timestamp,
//                              data type and value
//   spBv1.0/GROUP/NDATA/NODE   the changes (deadband and rate as for the
//                              JSON topics, and every snapshot) by alias,
//                              with seq one more than the last message's,
//                              0 after 255
//   spBv1.0/GROUP/NDEATH/NODE  the last will (QoS 1) and the goodbye of a
//                              clean stop: the metric "bdSeq" with the value
//                              of the NBIRTH it ends
//   spBv1.0/GROUP/NCMD/NODE    (subscribed) "Node Control/Rebirth" true asks
//                              for a new NBIRTH; a metric named (or aliased)
//                              as a variable of --mqtt-writes forces it
//
// bdSeq counts the connection attempts, each of which has its own will
// (0 to 255, then 0 again); an alias is the
// variable's row in the variable list plus 1. Data types from the IEC
// types: SINT Int8, INT Int16, DINT Int32, LINT Int64, USINT and BYTE
// UInt8, UINT and WORD UInt16, UDINT and DWORD UInt32, ULINT and LWORD
// UInt64, REAL Float, LREAL Double, BOOL Boolean, STRING String, DATE and DT
// DateTime, TIME and TOD Int64 in milliseconds (TOD since midnight). A
// write takes the metric's value in any of these forms and converts it to
// the variable's type as an IEC literal would be (a String is taken as a
// literal: "T#2s", "16#FF"); what cannot be converted, and every refused
// write, is reported as an mqtt warning.
#pragma once

#include <string>

#include "commands.h"
#include "convention.h"
#include "output.h"
#include "sparkplug_payload.h"

namespace host::mqtt {

class SparkplugConvention : public Convention {
public:
  SparkplugConvention(const std::string& group, const std::string& node, const Commands& commands,
                      Output& output);

  std::vector<std::string> subscriptions() const override { return {ncmd_}; }
  Message will() override;
  std::vector<Message> births(const std::vector<ValueUpdate>& all) override;
  std::vector<Message> values(const std::vector<ValueUpdate>& changed) override;
  std::vector<Message> command(const std::string& topic, const std::string& payload, bool& rebirth) override;
  Message goodbye() override { return death(); }

private:
  Message death() const;
  uint64_t next_seq();

  const std::string nbirth_, ndata_, ndeath_, ncmd_;
  const Commands& commands_;
  Output& output_;
  uint64_t bdseq_ = 0;
  bool connected_once_ = false;
  uint64_t seq_ = 0;
};

// A variable's Sparkplug data type and its value as a metric (without name
// or alias).
uint32_t sparkplug_type(uint32_t code);
sparkplug::Metric sparkplug_value(uint32_t code, const uint8_t* bytes, size_t size);
// The IEC literal a metric's value gives for a variable of type `code`;
// false with `error` when it has no value this host can convert.
bool literal_of(const sparkplug::Metric& metric, uint32_t code, std::string& literal, std::string& error);

} // namespace host::mqtt
