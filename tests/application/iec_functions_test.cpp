// TIME helpers, the four standard functions and the cell store guard.
#include <stdint.h>

#include <gtest/gtest.h>

#include "cell_access.h"
#include "iec_cells.h"
#include "iec_std.h"
#include "iec_time.h"

namespace {

// Nanoseconds in one second. An int32_t tops out at 2147483647, so a nanosecond field can hold a
// little over two seconds, which is how the table below can pass 2100000000.
constexpr int32_t kSecond = 1000000000;

// ---- TIME helpers ----------------------------------------------------------

enum class TimeOp { Normalize, Add, Subtract };

// One row of the table: the operation picks the helper, and expected is the exact seconds and
// nanoseconds pair, not merely an equal duration.
struct TimeCase {
  const char* name;
  TimeOp op;
  TimeSpec a, b; // b unused by Normalize
  TimeSpec expected;
};

// The rows pin a single correction step. It is taken when nanoseconds lie strictly beyond one
// second either way, or when their sign opposes that of nonzero seconds. So {5, 1000000000} stays,
// {5, -1000000000} becomes {4, 0}, and {0, 2100000000} stops at {1, 1100000000}. Sums and
// differences work field by field and then take that step: 10 s minus 9.999 s is {1, -999000000},
// which becomes {0, 1000000}.
const TimeCase kTimeCases[] = {
    {"nanoseconds above one second carry", TimeOp::Normalize, {0, 1500000000}, {}, {1, 500000000}},
    {"negative nanoseconds borrow from positive seconds",
     TimeOp::Normalize,
     {1, -500000000},
     {},
     {0, 500000000}},
    {"positive nanoseconds carry into negative seconds",
     TimeOp::Normalize,
     {-1, 500000000},
     {},
     {0, -500000000}},
    {"exactly one second is left alone", TimeOp::Normalize, {5, kSecond}, {}, {5, kSecond}},
    {"exactly minus one second is left alone", TimeOp::Normalize, {0, -kSecond}, {}, {0, -kSecond}},
    {"below minus one second borrows", TimeOp::Normalize, {0, -1500000000}, {}, {-1, -500000000}},
    {"minus one second against positive seconds", TimeOp::Normalize, {5, -kSecond}, {}, {4, 0}},
    {"one second against negative seconds", TimeOp::Normalize, {-2, kSecond}, {}, {-1, 0}},
    {"only one step is taken", TimeOp::Normalize, {0, 2100000000}, {}, {1, 1100000000}},
    {"normal form is kept", TimeOp::Normalize, {-1, -500000000}, {}, {-1, -500000000}},
    {"sum carries", TimeOp::Add, {1, 600000000}, {0, 600000000}, {2, 200000000}},
    {"sum of mixed signs", TimeOp::Add, {1, 0}, {-1, -500000000}, {0, -500000000}},
    {"hold-time deadline", TimeOp::Add, {1000, 40000000}, {10, 0}, {1010, 40000000}},
    {"seconds wrap in 32 bits", TimeOp::Add, {INT32_MAX, 0}, {1, 0}, {INT32_MIN, 0}},
    {"difference goes negative", TimeOp::Subtract, {95, 0}, {100, 0}, {-5, 0}},
    {"difference borrows", TimeOp::Subtract, {10, 0}, {9, 999000000}, {0, 1000000}},
    {"difference below zero by a fraction", TimeOp::Subtract, {0, 0}, {1, 500000000}, {-1, -500000000}},
    {"elapsed time of a cycle stamp", TimeOp::Subtract, {1009, 999000000}, {1000, 0}, {9, 999000000}},
};

TEST(TimeHelpers, TableOfCases) {
  for (const TimeCase& c : kTimeCases) {
    // All rows share the same EXPECT line, so the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    TimeSpec result{};
    switch (c.op) {
    case TimeOp::Normalize:
      result = NormalizeTime(c.a);
      break;
    case TimeOp::Add:
      result = AddTime(c.a, c.b);
      break;
    case TimeOp::Subtract:
      result = SubtractTime(c.a, c.b);
      break;
    }
    EXPECT_EQ(result, c.expected);
  }
}

// The sign is -1, 0 or 1 for a before, equal to or after b.
struct CompareCase {
  TimeSpec a, b;
  int sign;
};

// The order is by field, not by total duration. {-1, 999999999} is in total one nanosecond below
// zero and so later than {0, -999999999}, yet it sorts first because -1 is less than 0. The
// INT32_MIN row would go wrong if the seconds were compared by a 32-bit subtraction, which
// overflows.
const CompareCase kCompareCases[] = {
    {{5, kSecond}, {6, 0}, -1}, // seconds decide first, even against the unmerged form
    {{3, 0}, {3, 0}, 0},
    {{3, 1}, {3, 0}, 1},
    {{-1, 0}, {0, 0}, -1},
    {{0, -1}, {0, 0}, -1},
    {{-1, 999999999}, {0, -999999999}, -1},
    {{INT32_MIN, 0}, {INT32_MAX, 0}, -1}, // signed seconds
};

TEST(TimeHelpers, CompareOrdersBySecondsThenNanoseconds) {
  for (const CompareCase& c : kCompareCases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    const int result = CompareTime(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    // Swapping the operands must flip the sign, and equal operands must give 0 both ways.
    const int reversed = CompareTime(c.b, c.a);
    EXPECT_EQ((reversed > 0) - (reversed < 0), -c.sign);
  }
}

// ---- Standard functions ----------------------------------------------------

struct StdCase {
  const char* name;
  // Lambdas without captures convert to this plain pointer, so functions with different operand
  // types and counts fit one table. BOOL and UINT results widen to int.
  int (*call)(BOOL EN, BOOL* ENO);
  BOOL en;
  int expected;
};

// Keeps the table rows short: t(3, 1) is three seconds and one nanosecond.
constexpr TIME t(int32_t s, int32_t ns = 0) { return TIME{s, ns}; }

// Operands beyond the count are passed on purpose: the count decides.
const StdCase kStdCases[] = {
    {"LE_TIME count 0", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 0, t(5), t(0)); }, 1, 1},
    {"LE_TIME count 1", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 1, t(5), t(0)); }, 1, 1},
    {"LE_TIME equal", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(3), t(3)); }, 1, 1},
    {"LE_TIME later first", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(3, 1), t(3)); }, 1,
     0},
    {"LE_TIME negative first", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(-1), t(0)); }, 1,
     1},
    {"LE_TIME unmerged second",
     [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(5, kSecond), t(6)); }, 1, 1},
    {"LE_TIME three ordered", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 3, t(1), t(2), t(2)); },
     1, 1},
    {"LE_TIME three, last pair out of order",
     [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 3, t(1), t(3), t(2)); }, 1, 0},
    {"LE_TIME count 2 ignores a third",
     [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(1), t(2), t(0)); }, 1, 1},
    {"LE_TIME EN FALSE", [](BOOL en, BOOL* eno) -> int { return LE_TIME(en, eno, 2, t(3), t(3)); }, 0, 0},

    {"ADD count 0", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 0, 7, 9); }, 1, 7},
    {"ADD count 1", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 1, 7, 9); }, 1, 7},
    {"ADD wraps", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 2, 65535, 1); }, 1, 0},
    {"ADD three", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 3, 1, 2, 3); }, 1, 6},
    {"ADD three wrap", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 3, 40000, 30000, 1); },
     1, 4465},
    {"ADD count beyond the operands given",
     [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 5, 1, 2); }, 1, 3},
    {"ADD EN FALSE", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 2, 65535, 1); }, 0, 0},
    {"ADD EN FALSE, count 1", [](BOOL en, BOOL* eno) -> int { return ADD__UINT__UINT(en, eno, 1, 7); }, 0, 0},

    {"EQ count 0", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 0, 1, 2); }, 1, 1},
    {"EQ count 1", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 1, 7, 8); }, 1, 1},
    {"EQ equal", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 2, 7, 7); }, 1, 1},
    {"EQ differ", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 2, 7, 8); }, 1, 0},
    {"EQ three, last differs", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 3, 7, 7, 8); },
     1, 0},
    {"EQ three equal", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 3, 9, 9, 9); }, 1, 1},
    {"EQ 16-bit", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 2, 65535, 65535); }, 1, 1},
    {"EQ EN FALSE", [](BOOL en, BOOL* eno) -> int { return EQ__BOOL__UINT(en, eno, 2, 7, 7); }, 0, 0},

    {"AND count 0", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 0, 2, 0); }, 1, 2},
    {"AND count 1 keeps the byte", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 1, 2); },
     1, 2},
    {"AND count 1 of FALSE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 1, 0); }, 1, 0},
    {"AND two TRUE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 2, 2, 1); }, 1, 1},
    {"AND nonzero bytes", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 2, 0x80, 0x40); },
     1, 1},
    {"AND TRUE, FALSE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 2, 1, 0); }, 1, 0},
    {"AND FALSE, TRUE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 2, 0, 1); }, 1, 0},
    {"AND three, last FALSE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 3, 1, 1, 0); },
     1, 0},
    {"AND three TRUE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 3, 1, 3, 5); }, 1, 1},
    {"AND EN FALSE", [](BOOL en, BOOL* eno) -> int { return AND__BOOL__BOOL(en, eno, 2, 1, 1); }, 0, 0},
};

// EN decides first: when it is FALSE the result is 0 whatever the operands, so ADD of a single 7
// gives 0 rather than 7. With EN TRUE the first operand is always used, even at count 0. UINT sums
// wrap at 65536, so 40000 + 30000 + 1 = 70001 gives 4465. AND of one operand returns its byte
// unchanged, such as 2, while two or more reduce to 0 or 1.
TEST(StandardFunctions, TableOfCasesWithAndWithoutEno) {
  for (const StdCase& c : kStdCases) {
    SCOPED_TRACE(c.name);
    // ENO is optional: a null pointer must be accepted and must not change the result.
    EXPECT_EQ(c.call(c.en, nullptr), c.expected);
    BOOL eno = 0x55; // neither FALSE nor TRUE: the function must store one of them
    EXPECT_EQ(c.call(c.en, &eno), c.expected);
    EXPECT_EQ(eno, c.en ? 1 : 0);
  }
}

TEST(StandardFunctions, NonzeroEnableCountsAsTrue) {
  BOOL eno = 0;
  // 0x80 has its lowest bit clear, so a test of that bit alone would take it for FALSE. ENO must
  // come back as 1, not as a copy of the EN byte.
  EXPECT_EQ(ADD__UINT__UINT(0x80, &eno, 2, 2, 3), 5);
  EXPECT_EQ(eno, 1);
}

// ---- Cell store guard and initialisation -----------------------------------

TEST(CellStore, ForcedDestinationSkipsTheRightHandSide) {
  ValueCell(UINT) cell{};
  int evaluations = 0;
  // Each evaluation returns a new value, 100 and then 200, and is counted, so the test can tell a
  // skipped evaluation from one whose result was thrown away.
  auto next = [&] { return ++evaluations * 100; };

  IEC_SET(cell, next());
  EXPECT_EQ(IEC_GET(cell), 100);
  EXPECT_EQ(evaluations, 1);

  force_cell(cell, 7);
  // The guard comes before the right-hand side is evaluated, so a side effect there does not
  // happen while the cell is forced. The count staying at 1 shows this.
  IEC_SET(cell, next());
  EXPECT_EQ(IEC_GET(cell), 7);
  EXPECT_EQ(evaluations, 1);

  release_cell(cell);
  IEC_SET(cell, next());
  // 200 is the second evaluation. Had the forced store run next() and dropped its result, this
  // would be 300.
  EXPECT_EQ(IEC_GET(cell), 200);
}

TEST(CellStore, OnlyForceFlagGuards) {
  ValueCell(BOOL) cell{};
  // Sets both other flags, so a guard that tested for any nonzero flags byte would block the store
  // below.
  iec::or_flags(cell.flags, DEBUG_FLAG | RETAIN_FLAG);
  IEC_SET(cell, true);
  EXPECT_EQ(cell.value, 1);
  // A store changes the value only and leaves the flags as they were.
  EXPECT_EQ(cell.flags, DEBUG_FLAG | RETAIN_FLAG);
}

TEST(CellInit, StoresThroughForceAndNeverClearsFlags) {
  // Starts from a nonzero value so that the zero stored by the first init is visible, and with
  // FORCE_FLAG set, which would stop IEC_SET but must not stop init.
  ValueCell(TIME) cell{{4, 5}, static_cast<uint8_t>(DEBUG_FLAG | FORCE_FLAG)};
  iec::init(cell, TIME{0, 0}, false);
  EXPECT_EQ(cell.value, (TIME{0, 0}));
  EXPECT_EQ(cell.flags, DEBUG_FLAG | FORCE_FLAG);
  // The last argument adds RETAIN_FLAG to the flags already there instead of replacing them.
  iec::init(cell, TIME{10, 0}, true);
  EXPECT_EQ(cell.value, (TIME{10, 0}));
  EXPECT_EQ(cell.flags, DEBUG_FLAG | FORCE_FLAG | RETAIN_FLAG);
  // Passing false means no mark is added; it does not remove the one set just before.
  iec::init(cell, TIME{0, 0}, false);
  EXPECT_EQ(cell.flags, DEBUG_FLAG | FORCE_FLAG | RETAIN_FLAG);
}

} // namespace
