// HostProcess on Linux and other POSIX systems: posix_spawn, pipes, poll,
// signals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/wait.h>

#include "host_process.h"

// Handed to posix_spawn, so what a test sets with setenv before start() reaches the host.
extern char** environ;

// Nothing to keep here, but unique_ptr needs the complete type to destroy it; native_ stays null.
struct HostProcess::Native {};

HostProcess::HostProcess() = default;

HostProcess::~HostProcess() {
  // Once status_ is set the process has been reaped and the system may give its pid to another, so
  // it must not be signalled. Otherwise the blocking reap leaves no zombie.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {in_fd_, out_.fd, err_.fd})
    if (fd >= 0)
      close(fd);
}

bool HostProcess::spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
                        int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0, 1 and 2 lose close-on-exec, so they survive into the host while the pipes'
  // original descriptors close there.
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv points into `words`, which must stay alive and unchanged until posix_spawn returns.
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::signal(SIGPIPE, SIG_IGN); // a host that ended must not kill the test
  return error == 0;
}

bool HostProcess::start(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return false;
  const bool started = spawn(program, args, in[0], out[1], err[1]);
  // The host's ends must be closed here: while this process held a write end, reading would never
  // reach the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_.fd = out[0];
  err_.fd = err[0];
  return started;
}

bool HostProcess::start_on_terminal(const std::string& program, const std::vector<std::string>& args) {
  int terminal = -1, child_side = -1, err[2];
  winsize size = {};
  size.ws_col = 80;
  size.ws_row = 24;
  if (openpty(&terminal, &child_side, nullptr, nullptr, &size) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return false;
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  fcntl(child_side, F_SETFD, FD_CLOEXEC);
  const bool started = spawn(program, args, child_side, child_side, err[1]);
  close(child_side);
  close(err[1]);
  // A second descriptor for the same terminal, so that input and output can each be closed once.
  // Closing one leaves the terminal open through the other.
  in_fd_ = dup(terminal);
  out_.fd = terminal;
  err_.fd = err[0];
  return started;
}

void HostProcess::send(const std::string& line) {
  if (in_fd_ < 0)
    return;
  const std::string text = line + "\n";
  size_t done = 0;
  // write() may take only part of the text. If the host is gone it fails, SIGPIPE being ignored,
  // and the rest is dropped.
  while (done < text.size()) {
    const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

void HostProcess::close_input() {
  if (in_fd_ >= 0)
    close(in_fd_);
  in_fd_ = -1;
}

void HostProcess::close_output() {
  if (out_.fd >= 0)
    close(out_.fd);
  out_.fd = -1;
}

// Makes at most one read per stream, so callers loop. With both streams closed, poll just sleeps
// for the timeout, which still paces wait_exit().
void HostProcess::pump(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  Stream* streams[2];
  for (Stream* s : {&out_, &err_})
    if (s->fd >= 0) {
      fds[count] = {s->fd, POLLIN, 0};
      // Closed streams are skipped, so an index in `fds` need not be the stream's own: with only
      // standard error open, it is entry 0.
      streams[count++] = s;
    }
  if (poll(fds, count, timeout_ms) <= 0)
    return;
  for (int i = 0; i < count; ++i) {
    // A hang-up alone also needs the read, which first returns any bytes left and then reports the
    // end.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    Stream& s = *streams[i];
    char chunk[8192];
    const ssize_t n = read(s.fd, chunk, sizeof chunk);
    // On Linux a terminal whose other side has closed fails with EIO instead of returning 0; both
    // count as the end.
    if (n <= 0) {
      close(s.fd);
      s.fd = -1;
      s.end();
      continue;
    }
    s.append(chunk, static_cast<size_t>(n));
  }
}

void HostProcess::signal(int number) {
  // kill() with pid -1 would signal every process it may, hence the check that one was started.
  if (pid_ > 0 && !status_ && number != 0)
    kill(pid_, number);
}

bool HostProcess::reap(bool block) {
  int status = 0;
  // With WNOHANG a running child gives 0, which is not its pid, so the result is false and status_
  // stays empty.
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done != pid_)
    return false;
  // A host killed by SIGKILL (9) gives 137, as a shell reports it.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::string stop_request_name(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

bool can_send_stop_request(int) { return true; }

bool terminals_available() { return true; }
