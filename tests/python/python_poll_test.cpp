// The Python exchange in poll mode: while TRIGGER holds, a PYTHON_POLL block
// keeps one evaluation in flight, posting the next request in the call that
// collects the previous answer.
#include "python_app.h"
#include "python_worker.h"

namespace {

class PollBlock : public PythonBridgeTest {
protected:
  PollBlock() : PythonBridgeTest(app_block) {}
  PYTHON_EVAL& b = app_block;
};

TEST_F(PollBlock, KeepsOneEvaluationInFlightWhileTriggerHolds) {
  put_text(b.SCRIPT, "s1");
  put(b.TRIGGER, 1);
  cycle(); // accepted and posted; PENDING cleared by the posting
  EXPECT_EQ(get(b.PENDING), 0);
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(start_worker(), "s1");

  put_text(b.SCRIPT, "s2");
  cycle(); // the held trigger is accepted again with the text of this call
  EXPECT_EQ(get(b.PENDING), 1);
  EXPECT_EQ(text_of(b.LATCHED), "s2");
  EXPECT_EQ(get(b.DONE), 0);

  put_text(b.SCRIPT, "s3"); // not latched: a trigger is already pending
  answer("a1");
  cycle(); // collects a1 and posts s2 in the same call
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "a1");
  EXPECT_EQ(taken_request(), "s2");

  cycle(); // no answer in this call: DONE is TRUE for the collecting call only
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(text_of(b.LATCHED), "s3");

  answer("a2");
  cycle();
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "a2");
  EXPECT_EQ(taken_request(), "s3");

  // A call without the lock keeps DONE while TRIGGER holds.
  ASSERT_EQ(LockPython(), 0);
  cycle();
  UnLockPython();
  EXPECT_EQ(get(b.DONE), 1);
  cycle();
  EXPECT_EQ(get(b.DONE), 0);

  // TRIGGER falls: DONE falls, the trigger accepted before is still served,
  // and its answer is collected although TRIGGER is FALSE.
  put(b.TRIGGER, 0);
  cycle();
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(get(b.PENDING), 1);
  answer("a3");
  cycle();
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "a3");
  EXPECT_EQ(taken_request(), "s3");
  answer(std::nullopt);
  cycle(); // the last answer; nothing more is pending
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "");
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  cycle();
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  EXPECT_FALSE(worker_.has_unread_request());
}

} // namespace
