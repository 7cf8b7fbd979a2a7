// PYTHON_GEAR (its counter, called directly, and one evaluation per rising
// edge with PERIOD 1 in the running runtime), and the initialisation of all
// three Python blocks.
#include <string.h>

#include <vector>

#include "python_app.h"
#include "python_worker.h"

namespace {

// ---- The counter, calling the body directly (no runtime: no lock, so the
// evaluator latches triggers but posts nothing) ----------------------------

struct FiringCase {
  UINT period;
  const char* enabled; // per call: '1' EN TRUE, '0' EN FALSE
  const char* trigger; // per call
  const char* fire;    // FIRE after each call
};

TEST(GearCounter, FiresOnEveryPeriodthEnabledCallWhileTriggered) {
  const FiringCase cases[] = {
      {3, "1111111111", "1111111111", "0010010010"}, // calls 3, 6, 9
      {3, "1011111111", "1111111111", "0001001001"}, // a disabled call does not count
      {3, "1111111111", "0000011111", "0000010010"}, // the count runs while TRIGGER is FALSE
      {2, "11111111", "11111111", "01010101"},
      {1, "1111111", "1101110", "1101110"}, // FIRE follows TRIGGER
  };
  for (const FiringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "PERIOD " << c.period << " EN " << c.enabled << " TRIGGER "
                                    << c.trigger);
    PYTHON_GEAR gear{};
    PYTHON_GEAR_init__(&gear, 0);
    put(gear.PERIOD, c.period);
    std::string fired;
    for (size_t call = 0; c.enabled[call]; ++call) {
      put(gear.EN, c.enabled[call] - '0');
      put(gear.TRIGGER, c.trigger[call] - '0');
      PYTHON_GEAR_body__(&gear);
      fired += get(gear.FIRE) ? '1' : '0';
      EXPECT_EQ(get(gear.ENO), c.enabled[call] - '0');
      if (c.enabled[call] == '1') {
        EXPECT_EQ(get(gear.EVALUATOR.TRIGGER), get(gear.FIRE));
      }
    }
    EXPECT_EQ(fired, c.fire);
  }
}

TEST(GearCounter, PeriodZeroFiresWhenTheCounterWraps) {
  PYTHON_GEAR gear{};
  PYTHON_GEAR_init__(&gear, 0);
  put(gear.TRIGGER, 1);
  for (uint32_t call = 1; call < 65536; ++call) {
    PYTHON_GEAR_body__(&gear);
    if (get(gear.FIRE)) {
      ADD_FAILURE() << "fired on call " << call;
      break;
    }
  }
  EXPECT_EQ(get(gear.CYCLES), 65535);
  PYTHON_GEAR_body__(&gear);
  EXPECT_EQ(get(gear.FIRE), 1);
  EXPECT_EQ(get(gear.CYCLES), 0);
  EXPECT_EQ(get(gear.EVALUATOR.PENDING), 1);
  EXPECT_EQ(text_of(gear.EVALUATOR.LATCHED), "");
}

TEST(GearCounter, AForcedCellIsNotAssignedByTheBody) {
  PYTHON_GEAR gear{};
  PYTHON_GEAR_init__(&gear, 0);
  put(gear.PERIOD, 2);
  put(gear.TRIGGER, 1);
  put(gear.ENO, 0);
  iec::or_flags(gear.ENO.flags, FORCE_FLAG);
  put(gear.CYCLES, 1);
  iec::or_flags(gear.CYCLES.flags, FORCE_FLAG); // every call is then the second
  for (int call = 0; call < 3; ++call) {
    PYTHON_GEAR_body__(&gear);
    EXPECT_EQ(get(gear.ENO), 0);
    EXPECT_EQ(get(gear.CYCLES), 1);
    EXPECT_EQ(get(gear.FIRE), 1);
  }
  put(gear.EN, 0);
  PYTHON_GEAR_body__(&gear);
  EXPECT_EQ(get(gear.ENO), 0);
}

// ---- Initialisation --------------------------------------------------------

std::vector<uint8_t*> flags_of(PYTHON_EVAL& b) {
  return {&b.EN.flags,      &b.ENO.flags,          &b.TRIGGER.flags, &b.SCRIPT.flags,
          &b.DONE.flags,    &b.ANSWER.flags,       &b.PHASE.flags,   &b.EXCHANGE.flags,
          &b.LATCHED.flags, &b.TRIGGER_PREV.flags, &b.PENDING.flags};
}

std::vector<uint8_t*> flags_of(PYTHON_GEAR& g) {
  std::vector<uint8_t*> all = {&g.EN.flags,     &g.ENO.flags,  &g.PERIOD.flags, &g.TRIGGER.flags,
                               &g.SCRIPT.flags, &g.DONE.flags, &g.ANSWER.flags};
  for (uint8_t* flags : flags_of(g.EVALUATOR))
    all.push_back(flags);
  for (uint8_t* flags :
       {&g.CYCLES.flags, &g.NEXT_COUNT.flags, &g.AT_PERIOD.flags, &g.NEW_COUNT.flags, &g.FIRE.flags})
    all.push_back(flags);
  return all;
}

// Every value as initialisation leaves it: EN and ENO TRUE, all else zero.
void expect_initial(PYTHON_EVAL& b) {
  const STRING empty{};
  EXPECT_EQ(get(b.EN), 1);
  EXPECT_EQ(get(b.ENO), 1);
  EXPECT_EQ(get(b.TRIGGER), 0);
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  EXPECT_EQ(get(b.TRIGGER_PREV), 0);
  EXPECT_EQ(get(b.PENDING), 0);
  for (const ValueCell(STRING) * text : {&b.SCRIPT, &b.ANSWER, &b.EXCHANGE, &b.LATCHED})
    EXPECT_EQ(memcmp(&text->value, &empty, sizeof empty), 0);
}

void expect_initial(PYTHON_GEAR& g) {
  const STRING empty{};
  EXPECT_EQ(get(g.EN), 1);
  EXPECT_EQ(get(g.ENO), 1);
  EXPECT_EQ(get(g.PERIOD), 0);
  EXPECT_EQ(get(g.TRIGGER), 0);
  EXPECT_EQ(get(g.DONE), 0);
  EXPECT_EQ(memcmp(&g.SCRIPT.value, &empty, sizeof empty), 0);
  EXPECT_EQ(memcmp(&g.ANSWER.value, &empty, sizeof empty), 0);
  expect_initial(g.EVALUATOR);
  EXPECT_EQ(get(g.CYCLES), 0);
  EXPECT_EQ(get(g.NEXT_COUNT), 0);
  EXPECT_EQ(get(g.AT_PERIOD), 0);
  EXPECT_EQ(get(g.NEW_COUNT), 0);
  EXPECT_EQ(get(g.FIRE), 0);
}

// Init overwrites every value, forced or not, and never clears a flag;
// retain TRUE marks every cell, the gear's EVALUATOR included.
template <typename Block> void check_init(void (*init)(Block*, BOOL), size_t cells) {
  Block block;
  memset(&block, 0xA5, sizeof block);
  const std::vector<uint8_t*> flags = flags_of(block);
  ASSERT_EQ(flags.size(), cells);
  for (uint8_t* f : flags)
    *f = DEBUG_FLAG | FORCE_FLAG;
  init(&block, 0);
  expect_initial(block);
  for (size_t i = 0; i < cells; ++i)
    EXPECT_EQ(*flags[i], DEBUG_FLAG | FORCE_FLAG) << "cell " << i;

  for (uint8_t* f : flags)
    *f = 0;
  init(&block, 1);
  expect_initial(block);
  for (size_t i = 0; i < cells; ++i)
    EXPECT_EQ(*flags[i], RETAIN_FLAG) << "cell " << i;
}

TEST(PythonBlockInit, SetsInitialValuesAndMarksEveryCellWhenRetained) {
  {
    SCOPED_TRACE("PYTHON_EVAL");
    check_init<PYTHON_EVAL>(PYTHON_EVAL_init__, 11);
  }
  {
    SCOPED_TRACE("PYTHON_POLL");
    check_init<PYTHON_POLL>(PYTHON_POLL_init__, 11);
  }
  {
    SCOPED_TRACE("PYTHON_GEAR");
    check_init<PYTHON_GEAR>(PYTHON_GEAR_init__, 23);
  }
}

// ---- In the running runtime ---------------------------------------------

class GearBlock : public PythonBridgeTest {
protected:
  GearBlock() : PythonBridgeTest(app_block.EVALUATOR) {}
  PYTHON_GEAR& g = app_block;

  // The gear's outputs are copies of its evaluator's, on every enabled call.
  void expect_copies() {
    EXPECT_EQ(get(g.DONE), get(g.EVALUATOR.DONE));
    EXPECT_EQ(text_of(g.ANSWER), text_of(g.EVALUATOR.ANSWER));
  }
};

TEST_F(GearBlock, PeriodOneEvaluatesOncePerRisingEdgeOfTrigger) {
  put(g.PERIOD, 1);
  put_text(g.SCRIPT, "edge 1");
  put(g.TRIGGER, 1);
  cycle();
  EXPECT_EQ(start_worker(), "edge 1");
  answer("one");
  for (int i = 0; i < 4; ++i) { // TRIGGER held: collected once, nothing more posted
    cycle();
    expect_copies();
    EXPECT_EQ(get(g.DONE), 1);
    EXPECT_EQ(text_of(g.ANSWER), "one");
    EXPECT_EQ(get(g.EVALUATOR.PHASE), PHASE_IDLE);
  }
  put(g.TRIGGER, 0);
  cycle();
  expect_copies();
  EXPECT_EQ(get(g.DONE), 0);
  put_text(g.SCRIPT, "edge 2");
  put(g.TRIGGER, 1);
  cycle();
  EXPECT_EQ(taken_request(), "edge 2");
  answer("two");
  cycle();
  expect_copies();
  EXPECT_EQ(text_of(g.ANSWER), "two");
}

} // namespace
