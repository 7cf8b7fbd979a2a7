// The contract of platform.h, held against the native backend of the system
// the tests run on (linux.cpp on Linux, win32.cpp on Windows under Wine):
// binary semaphores without owner, handles that fail once closed or stale,
// the periodic timer and its stop signal, the thread, the clock and the
// rename that replaces its target. Written against platform.h alone.
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform.h"
#include "waiting.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(NativeSemaphore, IsBinaryAndWithoutOwner) {
  PlcHandle sem = plat_sem_create(1, 1);
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(plat_sem_trywait(sem), PLAT_WAIT_OK);
  EXPECT_EQ(plat_sem_trywait(sem), PLAT_WAIT_TIMEOUT);
  // Released by another thread than the one that took it.
  std::thread([sem] { EXPECT_TRUE(plat_sem_release(sem)); }).join();
  EXPECT_FALSE(plat_sem_release(sem)) << "a release at count 1 has no effect";
  EXPECT_EQ(plat_sem_wait(sem), PLAT_WAIT_OK);
  EXPECT_EQ(plat_sem_trywait(sem), PLAT_WAIT_TIMEOUT) << "two releases gave one count";
  plat_sem_close(sem);
}

TEST(NativeSemaphore, ClosedNullAndStaleHandlesFailWithoutTouchingANewSemaphore) {
  PlcHandle old_sem = plat_sem_create(1, 1);
  ASSERT_NE(old_sem, nullptr);
  plat_sem_close(old_sem);
  // Likely the same slot again: the old handle must not reach it.
  PlcHandle new_sem = plat_sem_create(0, 1);
  ASSERT_NE(new_sem, nullptr);
  for (PlcHandle dead : {old_sem, static_cast<PlcHandle>(nullptr)}) {
    EXPECT_EQ(plat_sem_wait(dead), PLAT_WAIT_FAILED);
    EXPECT_EQ(plat_sem_trywait(dead), PLAT_WAIT_FAILED);
    EXPECT_FALSE(plat_sem_release(dead));
    plat_sem_close(dead);
  }
  EXPECT_EQ(plat_sem_trywait(new_sem), PLAT_WAIT_TIMEOUT) << "a stale release reached the new semaphore";
  EXPECT_TRUE(plat_sem_release(new_sem)) << "a stale close reached the new semaphore";
  EXPECT_EQ(plat_sem_trywait(new_sem), PLAT_WAIT_OK);
  plat_sem_close(new_sem);
}

TEST(NativeSemaphore, CloseFailsEveryWaitUnderWayAndLater) {
  PlcHandle sem = plat_sem_create(0, 1);
  ASSERT_NE(sem, nullptr);
  std::future<uint32_t> first = std::async(std::launch::async, [sem] { return plat_sem_wait(sem); });
  std::future<uint32_t> second = std::async(std::launch::async, [sem] { return plat_sem_wait(sem); });
  let_waiters_block();
  plat_sem_close(sem);
  EXPECT_EQ(result_of(first, "first waiter"), PLAT_WAIT_FAILED);
  EXPECT_EQ(result_of(second, "second waiter"), PLAT_WAIT_FAILED);
  EXPECT_EQ(plat_sem_wait(sem), PLAT_WAIT_FAILED);
  // The slot is usable again once its waiters have left.
  PlcHandle again = plat_sem_create(1, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(plat_sem_trywait(again), PLAT_WAIT_OK);
  plat_sem_close(again);
}

// ---- Timer --------------------------------------------------------------------

// Relative due time in the timer's 100 ns units.
int64_t due_in(std::chrono::milliseconds delay) { return -static_cast<int64_t>(delay.count()) * 10000; }

class NativeTimer : public testing::Test {
protected:
  void SetUp() override {
    timer_ = plat_timer_create();
    ASSERT_NE(timer_, nullptr) << "error " << plat_last_error();
  }
  void TearDown() override { plat_timer_close(timer_); }

  // Duration of one wait, and its result.
  std::chrono::milliseconds timed_wait(uint32_t* result) {
    const auto before = Clock::now();
    *result = plat_timer_wait(timer_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
  }

  PlcHandle timer_ = nullptr;
};

TEST_F(NativeTimer, ExpiresPeriodically) {
  ASSERT_TRUE(plat_timer_set(timer_, due_in(20ms), 20));
  const auto before = Clock::now();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(plat_timer_wait(timer_), PLAT_WAIT_OK);
  const auto elapsed = Clock::now() - before;
  EXPECT_GE(elapsed, 75ms) << "five expiries of 20 ms";
  EXPECT_LT(elapsed, 2s);
}

TEST_F(NativeTimer, DueTimeNotNegativeExpiresAtOnce) {
  ASSERT_TRUE(plat_timer_set(timer_, 0, 1000));
  uint32_t result = 0;
  EXPECT_LT(timed_wait(&result), 500ms);
  EXPECT_EQ(result, PLAT_WAIT_OK);
}

TEST_F(NativeTimer, ReprogrammingEndsAWaitUnderWayAtTheNewFirstExpiry) {
  ASSERT_TRUE(plat_timer_set(timer_, due_in(10s), 1000));
  std::future<uint32_t> waiter = std::async(std::launch::async, [this] { return plat_timer_wait(timer_); });
  let_waiters_block();
  ASSERT_TRUE(plat_timer_set(timer_, due_in(10ms), 1000));
  EXPECT_EQ(result_of(waiter, "timer wait after re-programming"), PLAT_WAIT_OK);
}

// Expiries at 200, 400, 600 and 800 ms pass unwaited; the next is at 1000 ms.
// Waiting at 850 ms, the first wait finds one expiry pending and returns at
// once (without it: 150 ms), the second waits for the next one (150 ms; at
// once if the missed expiries were counted).
TEST_F(NativeTimer, ExpiriesOfOneOverrunCountOnce) {
  ASSERT_TRUE(plat_timer_set(timer_, due_in(200ms), 200));
  std::this_thread::sleep_for(850ms);
  uint32_t result = 0;
  EXPECT_LT(timed_wait(&result), 75ms) << "the overrun left no expiry pending";
  EXPECT_EQ(result, PLAT_WAIT_OK);
  EXPECT_GE(timed_wait(&result), 75ms) << "the overrun's expiries were counted";
  EXPECT_EQ(result, PLAT_WAIT_OK);
}

// An expiry that came while nobody waited is dropped by re-programming: the
// next wait ends at the new first expiry (300 ms), not at once.
TEST_F(NativeTimer, ReprogrammingDropsAnExpiryNotYetWaitedFor) {
  ASSERT_TRUE(plat_timer_set(timer_, 0, 10000));
  std::this_thread::sleep_for(50ms); // the immediate expiry is pending now
  ASSERT_TRUE(plat_timer_set(timer_, due_in(300ms), 10000));
  uint32_t result = 0;
  EXPECT_GE(timed_wait(&result), 150ms) << "the old expiry survived the re-programming";
  EXPECT_EQ(result, PLAT_WAIT_OK);
}

// A negative period is refused, and the timer goes on with its programming.
TEST_F(NativeTimer, ANegativePeriodIsRefusedAndTheProgrammingKept) {
  ASSERT_TRUE(plat_timer_set(timer_, due_in(50ms), 50));
  EXPECT_FALSE(plat_timer_set(timer_, 0, -140462636));
  uint32_t result = 0;
  EXPECT_LT(timed_wait(&result), 5000ms);
  EXPECT_EQ(result, PLAT_WAIT_OK);
  EXPECT_LT(timed_wait(&result), 5000ms) << "the period changed";
  EXPECT_EQ(result, PLAT_WAIT_OK);
}

TEST_F(NativeTimer, CloseIsTheStopSignalForTheWaitUnderWayAndEveryLaterOne) {
  ASSERT_TRUE(plat_timer_set(timer_, due_in(10s), 10000));
  std::future<uint32_t> waiter = std::async(std::launch::async, [this] { return plat_timer_wait(timer_); });
  let_waiters_block();
  plat_timer_close(timer_);
  EXPECT_EQ(result_of(waiter, "timer wait at close"), PLAT_WAIT_FAILED);
  EXPECT_EQ(plat_timer_wait(timer_), PLAT_WAIT_FAILED);
  EXPECT_FALSE(plat_timer_set(timer_, 0, 1));
  EXPECT_FALSE(plat_timer_set(nullptr, 0, 1));
  EXPECT_EQ(plat_timer_wait(nullptr), PLAT_WAIT_FAILED);
  timer_ = nullptr;
}

// ---- Thread, atomics, clock ------------------------------------------------------

int body_returning_parameter(void* parameter) { return *static_cast<int*>(parameter); }

TEST(NativeThread, RunsTheBodyWithItsParameterAndJoinsOnce) {
  int value = 7;
  PlcHandle thread = plat_thread_create(body_returning_parameter, &value);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(plat_thread_join(thread));
  EXPECT_FALSE(plat_thread_join(thread));
  plat_thread_close(thread);
  EXPECT_FALSE(plat_thread_join(thread));
  EXPECT_FALSE(plat_thread_join(nullptr));
}

TEST(NativeAtomics, CompareExchangeReturnsThePreviousValue) {
  volatile int32_t target = 5;
  EXPECT_EQ(plat_cas32(&target, 4, 9), 5);
  EXPECT_EQ(target, 5);
  EXPECT_EQ(plat_cas32(&target, 5, 9), 5);
  EXPECT_EQ(target, 9);
}

TEST(NativeClock, ReadsTheWallClockInMilliseconds) {
  int32_t seconds = 0;
  int32_t milliseconds = -1;
  const time_t before = time(nullptr);
  plat_clock_now(&seconds, &milliseconds);
  EXPECT_GE(milliseconds, 0);
  EXPECT_LT(milliseconds, 1000);
  EXPECT_LE(std::llabs(static_cast<long long>(seconds) - static_cast<long long>(before)), 2);
}

// ---- Files --------------------------------------------------------------------------

std::string contents(const char* path) {
  PlatFile* file = plat_file_open_read(path);
  if (!file)
    return "<missing>";
  std::string text;
  char buffer[64];
  for (int64_t count; (count = plat_file_read(file, text.size(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(count));
  EXPECT_TRUE(plat_file_close(file));
  return text;
}

void write_file(const char* path, const std::string& text) {
  PlatFile* file = plat_file_create(path);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(plat_file_write(file, text.data(), text.size()));
  EXPECT_TRUE(plat_file_sync(file));
  EXPECT_TRUE(plat_file_close(file));
}

TEST(NativeFiles, RenameReplacesAnExistingTarget) {
  write_file("primary", "new");
  write_file("backup", "old");
  EXPECT_TRUE(plat_file_rename("primary", "backup"));
  EXPECT_TRUE(plat_dir_sync());
  EXPECT_EQ(contents("backup"), "new");
  EXPECT_EQ(contents("primary"), "<missing>");
  // A missing source fails and leaves the target as it was.
  EXPECT_FALSE(plat_file_rename("primary", "backup"));
  EXPECT_EQ(contents("backup"), "new");
}

TEST(NativeFiles, ADirectoryIsNotReplacedButMoves) {
  write_file("file", "data");
  std::filesystem::create_directory("dir");
  EXPECT_FALSE(plat_file_rename("file", "dir"));
  EXPECT_EQ(plat_path_kind("dir"), PlatPathKind::Directory);
  EXPECT_TRUE(plat_file_rename("dir", "aside"));
  EXPECT_EQ(plat_path_kind("aside"), PlatPathKind::Directory);
  EXPECT_EQ(plat_path_kind("dir"), PlatPathKind::Missing);
  EXPECT_TRUE(plat_file_rename("file", "dir"));
  EXPECT_EQ(plat_path_kind("dir"), PlatPathKind::Regular);
}

TEST(NativeFiles, WritesExactBytesAndReadsThemAtAnyOffset) {
  const char bytes[] = {'\x00', '\x0a', '\x0d', '\x1a', '\xff'}; // no text-mode translation
  write_file("data", std::string(bytes, sizeof bytes));
  PlatFile* file = plat_file_open_read("data");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(plat_file_size(file), 5);
  char back[8] = {};
  EXPECT_EQ(plat_file_read(file, 3, back, sizeof back), 2);
  EXPECT_EQ(std::string(back, 2), std::string(bytes + 3, 2));
  EXPECT_EQ(plat_file_read(file, 0, back, sizeof back), 5);
  EXPECT_EQ(std::string(back, 5), std::string(bytes, sizeof bytes));
  EXPECT_EQ(plat_file_read(file, 5, back, sizeof back), 0) << "at the end";
  EXPECT_TRUE(plat_file_close(file));
  // A create truncates.
  write_file("data", "x");
  EXPECT_EQ(contents("data"), "x");
  EXPECT_TRUE(plat_file_remove("data"));
  EXPECT_EQ(plat_path_kind("data"), PlatPathKind::Missing);
  EXPECT_EQ(plat_file_open_read("absent"), nullptr);
  EXPECT_FALSE(plat_file_remove("absent"));
}

TEST(NativeFiles, OnlyRegularFilesOpenForReading) {
  std::filesystem::create_directory("dir");
  EXPECT_EQ(plat_file_open_read("dir"), nullptr);
  EXPECT_EQ(plat_path_kind("dir"), PlatPathKind::Directory);
  char text[64] = {};
  plat_error_text(PLAT_ERROR_NOT_REGULAR, text, sizeof text);
  EXPECT_STREQ(text, "not a regular file");
  EXPECT_FALSE(plat_file_close(nullptr));
}

} // namespace
