// The Python exchange in edge mode: a PYTHON_EVAL block run by the cycle on
// the simulated platform, served by a scripted worker.
#include <string.h>

#include "python_app.h"
#include "python_worker.h"

namespace {

class EvalBlock : public PythonBridgeTest {
protected:
  EvalBlock() : PythonBridgeTest(app_block) {}
  PYTHON_EVAL& b = app_block;

  // A rising edge of TRIGGER with this text, in one cycle (TRIGGER is
  // lowered for a cycle first).
  void trigger(const std::string& script) {
    put(b.TRIGGER, 0);
    cycle();
    put_text(b.SCRIPT, script);
    put(b.TRIGGER, 1);
    cycle();
  }
};

TEST_F(EvalBlock, OneEvaluationPerRisingEdgeWithDoneHeldWhileTriggerHolds) {
  put_text(b.SCRIPT, "1+1");
  put(b.TRIGGER, 1);
  cycle(); // the edge is accepted and posted in the same cycle
  EXPECT_EQ(get(b.PHASE), PHASE_REQUESTED);
  EXPECT_EQ(text_of(b.EXCHANGE), "1+1");
  EXPECT_EQ(get(b.DONE), 0);
  put_text(b.SCRIPT, "edited after the edge");
  EXPECT_EQ(start_worker(), "1+1");
  EXPECT_EQ(get(b.PHASE), PHASE_TAKEN);

  cycle(); // in flight: nothing to collect, the held trigger is no new edge
  EXPECT_EQ(get(b.PHASE), PHASE_TAKEN);
  EXPECT_EQ(get(b.DONE), 0);

  answer("2");
  EXPECT_EQ(text_of(b.EXCHANGE), "2");
  EXPECT_EQ(text_of(b.ANSWER), "");
  cycle(); // collected; no new request in the collecting call
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "2");
  EXPECT_EQ(get(b.PENDING), 0);

  for (int i = 0; i < 3; ++i) {
    cycle(); // TRIGGER still TRUE: DONE stays, nothing is evaluated again
    EXPECT_EQ(get(b.DONE), 1);
    EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  }
  put(b.TRIGGER, 0);
  cycle();
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(text_of(b.ANSWER), "2");

  put(b.TRIGGER, 1);
  cycle(); // the next edge carries the text SCRIPT holds now
  EXPECT_EQ(taken_request(), "edited after the edge");
  EXPECT_EQ(get(b.DONE), 0);
}

TEST_F(EvalBlock, AnEdgeInACycleWithoutTheLockIsPostedInTheNextWithTheLatchedText) {
  ASSERT_EQ(LockPython(), 0); // the worker's side holds the lock during this cycle
  put_text(b.SCRIPT, "latched");
  put(b.TRIGGER, 1);
  cycle();
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  EXPECT_EQ(get(b.PENDING), 1);
  EXPECT_EQ(text_of(b.LATCHED), "latched");
  UnLockPython();

  put_text(b.SCRIPT, "too late");
  put(b.TRIGGER, 0); // the accepted trigger is served even though it fell
  cycle();
  EXPECT_EQ(get(b.PHASE), PHASE_REQUESTED);
  EXPECT_EQ(start_worker(), "latched");
}

TEST_F(EvalBlock, AnswersAreCutTo126CharactersAndANullAnswerIsEmpty) {
  const std::string full(STRING_CAPACITY, 'r');
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    std::string stored;
  };
  const Case cases[] = {
      {"126 characters", std::string(126, 'a'), std::string(126, 'a')},
      {"127 characters", std::string(125, 'b') + "cd", std::string(125, 'b') + "c"},
      {"null answer", std::nullopt, ""},
      {"300 characters", std::string(300, 'e'), std::string(126, 'e')},
      {"empty answer", std::string(), ""},
  };
  // A request of the full 126 characters has no room for its terminator in
  // EXCHANGE: the worker gets a terminated copy, and EXCHANGE's flags byte,
  // right after its last character, is never written.
  iec::or_flags(b.EXCHANGE.flags, DEBUG_FLAG);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trigger(full);
    std::optional<ScriptedWorker::Request> request;
    if (first) {
      worker_.start();
      request = worker_.next_request();
      EXPECT_EQ(WaitPythonCommands(), 0);
      first = false;
    } else {
      request = worker_.next_request();
    }
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, full);
    EXPECT_EQ(strlen(request->address), size_t(STRING_CAPACITY));
    EXPECT_EQ(iec::flags(b.EXCHANGE.flags), DEBUG_FLAG);
    EXPECT_EQ(text_of(b.EXCHANGE), full);
    cycle(); // the handed-out text stays as it was until the worker's next call
    EXPECT_EQ(std::string(request->address), full);

    answer(c.answer);
    cycle();
    EXPECT_EQ(get(b.DONE), 1);
    EXPECT_EQ(text_of(b.ANSWER), c.stored);
    EXPECT_EQ(iec::flags(b.EXCHANGE.flags), DEBUG_FLAG);
  }
}

// A request shorter than the STRING's capacity is handed out in place: the
// text the worker gets is EXCHANGE's own, terminated right after it.
TEST_F(EvalBlock, AShortRequestIsHandedOutInsideTheBlock) {
  trigger("6 * 7");
  worker_.start();
  const std::optional<ScriptedWorker::Request> request = worker_.next_request();
  EXPECT_EQ(WaitPythonCommands(), 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text, "6 * 7");
  EXPECT_EQ(request->address, b.EXCHANGE.value.chars);
  EXPECT_EQ(b.EXCHANGE.value.chars[5], '\0');
  answer("42");
}

// A forced EXCHANGE is not overwritten when a request is posted, keeps its
// length when an answer comes, and only its characters are overwritten, never
// more than the answer has.
TEST_F(EvalBlock, AForcedExchangeKeepsItsLengthButTakesTheAnswersCharacters) {
  force_text(b.EXCHANGE, "hello");
  trigger("ignored");
  EXPECT_EQ(start_worker(), "hello");
  answer("abcdefgh");
  EXPECT_EQ(text_of(b.EXCHANGE), "abcde");
  cycle();
  EXPECT_EQ(text_of(b.ANSWER), "abcde");

  trigger("ignored");
  EXPECT_EQ(taken_request(), "abcde");
  answer("xy"); // shorter than the forced length: two characters copied
  EXPECT_EQ(text_of(b.EXCHANGE), "xycde");
  cycle();
  EXPECT_EQ(text_of(b.ANSWER), "xycde");
  EXPECT_EQ(iec::flags(b.EXCHANGE.flags), FORCE_FLAG);
}

TEST_F(EvalBlock, ADisabledBlockKeepsItsAnswerAndItsEdgeUntilReEnabled) {
  trigger("x");
  start_worker();
  answer("y");
  put(b.EN, 0);
  put(b.TRIGGER, 0);
  cycle(); // disabled: only ENO changes
  EXPECT_EQ(get(b.ENO), 0);
  EXPECT_EQ(get(b.PHASE), PHASE_ANSWERED);
  EXPECT_EQ(get(b.DONE), 0);
  EXPECT_EQ(get(b.TRIGGER_PREV), 1);
  EXPECT_EQ(text_of(b.ANSWER), "");

  put(b.EN, 1);
  put(b.TRIGGER, 1);
  cycle(); // collected on re-enable
  EXPECT_EQ(get(b.ENO), 1);
  EXPECT_EQ(get(b.PHASE), PHASE_IDLE);
  EXPECT_EQ(get(b.DONE), 1);
  EXPECT_EQ(text_of(b.ANSWER), "y");

  // TRIGGER FALSE at the last enabled call, TRUE at the first enabled call
  // after a disabled one: a rising edge.
  put(b.TRIGGER, 0);
  cycle();
  put(b.EN, 0);
  put(b.TRIGGER, 1);
  put_text(b.SCRIPT, "after re-enable");
  cycle();
  EXPECT_EQ(get(b.PENDING), 0);
  put(b.EN, 1);
  cycle();
  EXPECT_EQ(taken_request(), "after re-enable");
}

TEST_F(EvalBlock, AStopEndsAWaitingWorkerAndEveryLaterCall) {
  trigger("x");
  start_worker();
  answer("y");
  cycle();
  ASSERT_EQ(get(b.DONE), 1);
  EXPECT_FALSE(worker_.ended()); // it waits for the next request
  stop();
  EXPECT_TRUE(worker_.wait_until_ended());
  void* instance = &instance;
  EXPECT_EQ(PythonIterator(nullptr, &instance), nullptr);
  EXPECT_EQ(PythonIterator("late answer", &instance), nullptr);
  EXPECT_EQ(instance, &instance);

  // A new start clears the shutdown mark and the table.
  start();
  trigger("again");
  EXPECT_EQ(start_worker(), "again");
  answer("fine");
  cycle();
  EXPECT_EQ(text_of(b.ANSWER), "fine");
}

TEST_F(EvalBlock, ARequestInFlightAtStopIsAbandoned) {
  trigger("never answered");
  start_worker();
  stop();
  worker_.answer("too late"); // the worker's call returns null at once
  EXPECT_TRUE(worker_.wait_until_ended());
  EXPECT_EQ(get(b.PHASE), PHASE_TAKEN);
  EXPECT_EQ(text_of(b.ANSWER), "");
}

TEST_F(EvalBlock, WithoutRequestsTheWorkersFirstCallBlocksUntilStop) {
  worker_.start();
  for (int i = 0; i < 5; ++i)
    cycle();
  EXPECT_FALSE(worker_.ended());
  EXPECT_FALSE(worker_.has_unread_request());
  stop();
  EXPECT_TRUE(worker_.wait_until_ended());
}

TEST(PythonIteratorWithoutStart, ReturnsNullAtOnce) {
  sim_reset();
  void* instance = nullptr;
  EXPECT_EQ(PythonIterator(nullptr, &instance), nullptr);
  EXPECT_EQ(PythonIterator("answer", &instance), nullptr);
  EXPECT_EQ(instance, nullptr);
}

} // namespace
