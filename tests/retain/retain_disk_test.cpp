// The retain files of the built library on the real disk, reached only
// through its exports (libBrevanti1.so, or Brevanti1.dll under Wine): names
// taken by directories, and on Linux hostile objects in the primary's place
// at start (a FIFO, a link to /dev/zero, a huge sparse file). The cycles run
// on the real timer, so the bounds are generous.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "brevanti1.h"
#include "config0.h" // the door, which this library runs
#include "library_loader.h"
#include "library_under_test.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const char kPrimary[] = "retain_buffer_file";
const char kBackup[] = "retain_buffer_file.bak";
const char kAside[] = "retain_buffer_file.invalid";
// A start, a stop or a save that takes longer than this is hanging.
constexpr auto kHangLimit = 5s;

Bytes read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Config0's file with an empty identity: data size 1, the edge memory, CRC.
bool valid_file(const Bytes& file) {
  if (file.size() != 13)
    return false;
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, file.data(), 9));
  return (file[9] | file[10] << 8 | file[11] << 16 | uint32_t(file[12]) << 24) == crc;
}

Bytes valid_file_holding(uint8_t edge) {
  Bytes file = {1, 0, 0, 0, 0, 0, 0, 0, edge};
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, file.data(), 9));
  for (int i = 0; i < 4; ++i)
    file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return file;
}

void write_bytes(const char* path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `call` on its own thread; ends the test process when it hangs.
template <typename Call> auto within_hang_limit(const char* what, Call call) {
  using Result = decltype(call());
  std::packaged_task<Result()> task(call);
  std::future<Result> result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(kHangLimit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::fflush(stderr);
    std::_Exit(3);
  }
  return result.get();
}

class RetainOnDisk : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(library_.load(library_under_test())) << library_.error();
    start_ = library_.function<decltype(&startPLC)>("startPLC");
    stop_ = library_.function<decltype(&stopPLC)>("stopPLC");
    log_count_ = library_.function<decltype(&GetLogCount)>("GetLogCount");
    log_message_ = library_.function<decltype(&GetLogMessage)>("GetLogMessage");
    instance_ = library_.data<BREVANTI1>("RES0__INSTANCE0");
    tick_ = library_.data<uint32_t>("__tick");
    ASSERT_TRUE(start_ && stop_ && log_count_ && log_message_ && instance_ && tick_);
  }
  void TearDown() override {
    if (running_)
      stop();
  }

  void start() {
    ASSERT_EQ(within_hang_limit("startPLC", [this] { return start_(0, nullptr); }), 0);
    running_ = true;
  }
  void stop() {
    within_hang_limit("stopPLC", [this] {
      stop_();
      return 0;
    });
    running_ = false;
  }
  uint8_t edge_memory() const {
    return std::atomic_ref<uint8_t>(instance_->START_EDGE.CLK_PREV.value).load();
  }
  uint32_t tick() const { return std::atomic_ref<uint32_t>(*tick_).load(); }
  // Polls until `done` holds; false at the hang limit.
  static bool eventually(const std::function<bool()>& done) {
    for (const auto until = Clock::now() + kHangLimit; !done();) {
      if (Clock::now() > until)
        return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::vector<std::string> level1_records_from(uint32_t first) const {
    std::vector<std::string> records;
    for (uint32_t index = first; index < log_count_(1); ++index) {
      char text[300] = {};
      uint32_t tick = 0;
      int32_t seconds = 0, nanoseconds = 0;
      if (log_message_(1, index, text, sizeof text - 1, &tick, &seconds, &nanoseconds) > 0)
        records.emplace_back(text);
    }
    return records;
  }
  static int count_containing(const std::vector<std::string>& records, const std::string& part) {
    int found = 0;
    for (const std::string& record : records)
      found += record.find(part) != std::string::npos ? 1 : 0;
    return found;
  }

  LibraryLoader library_;
  decltype(&startPLC) start_ = nullptr;
  decltype(&stopPLC) stop_ = nullptr;
  decltype(&GetLogCount) log_count_ = nullptr;
  decltype(&GetLogMessage) log_message_ = nullptr;
  BREVANTI1* instance_ = nullptr;
  uint32_t* tick_ = nullptr;
  bool running_ = false;
};

// The old store never wrote a valid file again once a directory stood in the
// primary's place. Now the first save moves it aside (not over the backup)
// and says so, and a restart restores from the new primary.
TEST_F(RetainOnDisk, DirectoryInThePrimarysPlaceIsMovedAsideAndReplaced) {
  fs::create_directories(fs::path(kPrimary) / "inside");
  write_bytes(kBackup, valid_file_holding(0));
  const uint32_t first = log_count_(1);
  start();
  EXPECT_TRUE(eventually([] { return fs::is_regular_file(kPrimary); }));
  stop();
  EXPECT_TRUE(valid_file(read_bytes(kPrimary)));
  EXPECT_TRUE(valid_file(read_bytes(kBackup))) << "the directory never went to the backup's name";
  EXPECT_TRUE(fs::is_directory(fs::path(kAside) / "inside"));
  const std::vector<std::string> records = level1_records_from(first);
  EXPECT_EQ(count_containing(records, "Retain file retain_buffer_file is a directory: moved aside to "
                                      "retain_buffer_file.invalid"),
            1);
  start();
  EXPECT_EQ(edge_memory(), 1) << "restored from the new primary";
  stop();
}

// The old store truncated the only valid file in place in every save while
// the backup's name was taken by a directory. Now every save replaces the
// primary whole: a reader never finds it partial, and the failed rotation
// is told once.
TEST_F(RetainOnDisk, BackupNameTakenByADirectoryEverySaveReplacesThePrimaryWhole) {
  fs::create_directory(kBackup);
  const uint32_t first = log_count_(1);
  start();
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0}, partial{0};
#ifndef _WIN32
  // Windows cannot rename over a file that a reader holds open; there the
  // final state is checked alone.
  std::thread reader([&] {
    while (reading.load()) {
      if (fs::exists(kPrimary)) {
        ++reads;
        if (!valid_file(read_bytes(kPrimary)))
          ++partial;
      }
      std::this_thread::sleep_for(200us);
    }
  });
#endif
  // Three saves at least: the first cycle's, and one per second after it.
  const uint32_t start_tick = tick();
  EXPECT_TRUE(eventually([&] { return tick() - start_tick >= 115; }));
  reading = false;
#ifndef _WIN32
  reader.join();
  EXPECT_GT(reads.load(), 0);
#endif
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  stop();
  EXPECT_TRUE(valid_file(read_bytes(kPrimary)));
  EXPECT_TRUE(fs::is_directory(kBackup));
  const std::vector<std::string> records = level1_records_from(first);
  EXPECT_EQ(count_containing(records, "Retain save failing: rename to the backup retain_buffer_file"), 1);
  start();
  EXPECT_EQ(edge_memory(), 1);
  stop();
}

// A host that calls the store's exports itself, with no start: InitRetain
// knows Config0's one retained byte (it once knew it only after a start) and
// the throttle's first call finds a save due.
TEST_F(RetainOnDisk, InitRetainOnItsOwnKnowsTheRetainedSize) {
  const auto init_program = library_.function<void (*)(void)>("config_init__");
  const auto init_retain = library_.function<decltype(&InitRetain)>("InitRetain");
  const auto save_needed = library_.function<decltype(&RetainSaveNeeded)>("RetainSaveNeeded");
  const auto cleanup = library_.function<decltype(&CleanupRetain)>("CleanupRetain");
  const RetainInfo* info = library_.data<RetainInfo>("retain_info");
  ASSERT_TRUE(init_program && init_retain && save_needed && cleanup && info);
  init_program();
  init_retain();
  EXPECT_EQ(info->data_size, 1u);
  EXPECT_EQ(info->data_offset, 8u);
  EXPECT_EQ(save_needed(), 1) << "the first call after load";
  EXPECT_EQ(save_needed(), 0) << "less than a second later";
  cleanup();
}

#ifndef _WIN32
// ---- Hostile objects in the primary's place at start ----------------------------------

struct Hostile {
  const char* name;
  void (*make)();
  const char* why; // in the record that refuses the file
  bool with_backup;
};

void make_fifo() { ASSERT_EQ(mkfifo(kPrimary, 0600), 0); }
void make_dev_zero_link() { fs::create_symlink("/dev/zero", kPrimary); }
// 2 GiB, nearly all of it a hole, behind a header that describes 13 bytes.
void make_sparse() {
  write_bytes(kPrimary, valid_file_holding(1));
  ASSERT_EQ(truncate(kPrimary, 2LL << 30), 0);
}

class RetainHostile : public RetainOnDisk, public testing::WithParamInterface<Hostile> {};

// The start returns at once (the old store blocked for good on the FIFO and
// on /dev/zero, and read the sparse file for most of a minute), names the
// file in a record, and restores from the backup or keeps the defaults.
TEST_P(RetainHostile, StartIsBoundedRefusesTheFileAndFallsBack) {
  const Hostile hostile = GetParam();
  if (hostile.with_backup)
    write_bytes(kBackup, valid_file_holding(1));
  hostile.make();
  const uint32_t first = log_count_(1);
  const auto began = Clock::now();
  start();
  EXPECT_LT(Clock::now() - began, 1s);
  const std::vector<std::string> records = level1_records_from(first);
  EXPECT_EQ(count_containing(records, std::string("Retain file retain_buffer_file refused: ") + hostile.why),
            1)
      << testing::PrintToString(records);
  EXPECT_EQ(count_containing(records, "RETAIN memory invalid - defaults used"), hostile.with_backup ? 0 : 1);
  EXPECT_EQ(edge_memory(), hostile.with_backup ? 1 : 0);
  stop();
  fs::remove(kPrimary);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RetainHostile,
    testing::Values(Hostile{"Fifo", make_fifo, "not a regular file", false},
                    Hostile{"FifoWithBackup", make_fifo, "not a regular file", true},
                    Hostile{"LinkToDevZero", make_dev_zero_link, "not a regular file", false},
                    Hostile{"LinkToDevZeroWithBackup", make_dev_zero_link, "not a regular file", true},
                    Hostile{"SparseFile", make_sparse, "larger than any retain file", false},
                    Hostile{"SparseFileWithBackup", make_sparse, "larger than any retain file", true}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });
#endif

} // namespace
