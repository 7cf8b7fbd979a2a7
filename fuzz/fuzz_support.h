// What the fuzz targets share: the libFuzzer entry points, a reader that
// takes typed pieces off the front of the input, and a scratch working
// directory for targets that touch files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

// Takes pieces off the front of the input; once it is used up every piece is
// zero or empty, so a short input is still a complete case.
class Input {
public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // Up to `most` bytes, as many as are left.
  std::vector<uint8_t> bytes(size_t most) {
    const size_t n = most < size_ ? most : size_;
    std::vector<uint8_t> piece(data_, data_ + n);
    data_ += n;
    size_ -= n;
    return piece;
  }
  std::vector<uint8_t> rest() { return bytes(size_); }
  std::string_view rest_text() {
    const std::string_view text(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return text;
  }
  size_t left() const { return size_; }

private:
  const uint8_t* data_;
  size_t size_;
};

// Moves the process into a fresh directory under the temporary folder, so a
// target's files never meet the caller's. Exits with a message on failure.
void enter_scratch_directory();

// Sends standard output to /dev/null (targets whose code prints every call).
void silence_stdout();

// Stops the process with a message when an oracle disagrees (libFuzzer keeps
// the input that did it).
[[noreturn]] void fail(const std::string& why);

} // namespace fuzz
