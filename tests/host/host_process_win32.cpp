// HostProcess on Windows: CreateProcess with the host's standard input on an
// anonymous pipe and its standard output and error on named pipes that this
// side reads with overlapped I/O, so one thread waits on both with a bound
// (anonymous pipes cannot be waited on).
//
// signal() sends the console's control events: SIGINT as Ctrl-C, SIGTERM as
// Ctrl-Break, anything else as TerminateProcess. A headless Wine has no
// console to carry GenerateConsoleCtrlEvent (and a process that made one
// does not end); there, SIGINT goes to the host's Unix process, which Wine
// hands to the console control handler as Ctrl-C, as it does with a
// terminal's Ctrl-C. Ctrl-Break has no such way there.
#include <signal.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "host_process.h"

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
    return argument;
  std::string text = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, '\\');
  return text + "\"";
}

struct Reader {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped = {};
  bool pending = false;
  char chunk[8192];
};

bool under_wine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(text.substr(start, end - start));
  if (start < text.size())
    words.push_back(text.substr(start));
  return words;
}

std::string file_name(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The Unix process id of the Wine process, of this Wine prefix, that runs
// `words` (program and arguments), read from /proc through Wine's drive Z:
// (Wine shows a process's Windows command line as its Unix one); 0 when
// there is none. The host tests take turns (tests/host/CMakeLists.txt), so
// no two hosts run the same command line at once.
long unix_pid_running(const std::vector<std::string>& words) {
  char prefix[4096] = {};
  GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("Z:\\proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::vector<std::string> running = nul_separated(file_text(entry.path() / "cmdline"));
    // Wine pads the command line to the length of its own, with NULs or spaces.
    while (!running.empty() && running.back().find_first_not_of(' ') == std::string::npos)
      running.pop_back();
    if (running.size() != words.size() || file_name(running[0]) != file_name(words[0]))
      continue;
    running.back().erase(running.back().find_last_not_of(' ') + 1);
    if (!std::equal(words.begin() + 1, words.end(), running.begin() + 1))
      continue;
    const std::vector<std::string> environment = nul_separated(file_text(entry.path() / "environ"));
    if (std::find(environment.begin(), environment.end(), std::string("WINEPREFIX=") + prefix) !=
        environment.end())
      return std::stol(name);
  }
  return 0;
}

// Runs a program of the Unix side (Wine starts those too) to its end.
bool run_unix(std::string command) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// The console the host's control events travel on: the test process and
// the host share it. Made once, hidden where the system can.
void attach_console() {
  static const bool attached = [] {
    if (under_wine() || GetConsoleWindow() != nullptr)
      return true;
    if (!AllocConsole())
      return false;
    if (HWND window = GetConsoleWindow())
      ShowWindow(window, SW_HIDE);
    return true;
  }();
  (void)attached;
  // The events this test process gets itself (Ctrl-C reaches every process
  // on the console) are not for it.
  SetConsoleCtrlHandler(nullptr, TRUE);
}

} // namespace

struct HostProcess::Native {
  std::vector<std::string> words; // program and arguments
  HANDLE process = nullptr;
  HANDLE input = INVALID_HANDLE_VALUE;
  Reader readers[2]; // standard output, standard error

  ~Native() {
    for (Reader& r : readers)
      close_reader(r);
    if (input != INVALID_HANDLE_VALUE)
      CloseHandle(input);
    if (process)
      CloseHandle(process);
  }

  static void close_reader(Reader& r) {
    if (r.pipe == INVALID_HANDLE_VALUE)
      return;
    if (r.pending) {
      CancelIo(r.pipe);
      DWORD ignored;
      GetOverlappedResult(r.pipe, &r.overlapped, &ignored, TRUE);
    }
    CloseHandle(r.pipe);
    CloseHandle(r.overlapped.hEvent);
    r.pipe = INVALID_HANDLE_VALUE;
    r.pending = false;
  }

  // A named pipe read here with overlapped I/O, and its inheritable write end
  // for the host. Its buffer is small, so that a host whose output is not
  // read for a while blocks in its write, as the tests of a full pipe need
  // (with 64 KiB, Wine's pipe took a second of --watch all unblocked).
  static bool make_output_pipe(Reader& reader, HANDLE& child_end) {
    static std::atomic<unsigned> counter{0};
    const std::string name = "\\\\.\\pipe\\brevanti-host-test-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(counter++);
    reader.pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (reader.pipe == INVALID_HANDLE_VALUE)
      return false;
    reader.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    child_end = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    return child_end != INVALID_HANDLE_VALUE;
  }
};

HostProcess::HostProcess() : native_(std::make_unique<Native>()) {}

HostProcess::~HostProcess() {
  if (native_->process && !status_)
    TerminateProcess(native_->process, 137);
}

bool HostProcess::start(const std::string& program, const std::vector<std::string>& args) {
  attach_console();
  Native& n = *native_;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE child_in = INVALID_HANDLE_VALUE;
  HANDLE child_out = INVALID_HANDLE_VALUE;
  HANDLE child_err = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&child_in, &n.input, &inherit, 0))
    return false;
  SetHandleInformation(n.input, HANDLE_FLAG_INHERIT, 0);
  if (!Native::make_output_pipe(n.readers[0], child_out) ||
      !Native::make_output_pipe(n.readers[1], child_err))
    return false;
  n.words = {program};
  n.words.insert(n.words.end(), args.begin(), args.end());
  std::string command = quoted(program);
  for (const std::string& a : args)
    command += " " + quoted(a);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_err;
  PROCESS_INFORMATION info = {};
  // A process group of its own, so that Ctrl-Break reaches the host alone.
  const BOOL created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  for (HANDLE h : {child_in, child_out, child_err})
    CloseHandle(h);
  if (!created)
    return false;
  CloseHandle(info.hThread);
  n.process = info.hProcess;
  pid_ = static_cast<pid_t>(info.dwProcessId);
  out_.fd = 0;
  err_.fd = 1;
  return true;
}

void HostProcess::send(const std::string& line) {
  if (native_->input == INVALID_HANDLE_VALUE)
    return;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(native_->input, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

void HostProcess::close_input() {
  if (native_->input != INVALID_HANDLE_VALUE)
    CloseHandle(native_->input);
  native_->input = INVALID_HANDLE_VALUE;
}

void HostProcess::close_output() {
  Native::close_reader(native_->readers[0]);
  out_.fd = -1;
}

void HostProcess::pump(int timeout_ms) {
  Native& n = *native_;
  Stream* streams[2] = {&out_, &err_};
  HANDLE events[2];
  int which[2];
  DWORD count = 0;
  for (int i = 0; i < 2; ++i) {
    Reader& r = n.readers[i];
    if (r.pipe == INVALID_HANDLE_VALUE)
      continue;
    if (!r.pending) {
      ResetEvent(r.overlapped.hEvent);
      // The host connects at its start; a read before that waits for it.
      if (!ReadFile(r.pipe, r.chunk, sizeof r.chunk, nullptr, &r.overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        if (GetLastError() != ERROR_PIPE_LISTENING) {
          Native::close_reader(r);
          streams[i]->end();
          continue;
        }
      } else
        r.pending = true;
    }
    events[count] = r.overlapped.hEvent;
    which[count++] = i;
  }
  if (count == 0) {
    Sleep(static_cast<DWORD>(timeout_ms));
    return;
  }
  const DWORD result = WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(timeout_ms));
  if (result >= WAIT_OBJECT_0 + count)
    return;
  for (DWORD k = 0; k < count; ++k) {
    Reader& r = n.readers[which[k]];
    Stream& s = *streams[which[k]];
    if (!r.pending)
      continue;
    DWORD got = 0;
    if (!GetOverlappedResult(r.pipe, &r.overlapped, &got, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE)
        continue;
      r.pending = false;
      Native::close_reader(r);
      s.end();
      continue;
    }
    r.pending = false;
    s.append(r.chunk, got);
  }
}

void HostProcess::signal(int number) {
  if (!native_->process || status_ || number == 0)
    return;
  if (number == SIGINT && under_wine()) {
    if (const long unix_pid = unix_pid_running(native_->words))
      run_unix("/bin/kill -INT " + std::to_string(unix_pid));
  } else if (number == SIGINT) {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  } else if (number == SIGTERM) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  } else {
    TerminateProcess(native_->process, 128 + static_cast<UINT>(number));
  }
}

bool HostProcess::reap(bool block) {
  if (WaitForSingleObject(native_->process, block ? INFINITE : 0) != WAIT_OBJECT_0)
    return false;
  DWORD code = 0;
  GetExitCodeProcess(native_->process, &code);
  status_ = static_cast<int>(code);
  return true;
}

std::string stop_request_name(int number) { return number == SIGINT ? "Ctrl-C" : "Ctrl-Break"; }

bool can_send_stop_request(int number) { return number == SIGINT || !under_wine(); }

bool terminals_available() { return false; }

// A pseudo-console (CreatePseudoConsole) needs Windows 10 1809 and is not
// used here: the terminal tests run on Linux.
bool HostProcess::start_on_terminal(const std::string&, const std::vector<std::string>&) { return false; }
