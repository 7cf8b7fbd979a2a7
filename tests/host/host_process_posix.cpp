// HostProcess on Linux and other POSIX systems: posix_spawn, pipes, poll,
// signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/wait.h>

#include "host_process.h"

extern char** environ;

struct HostProcess::Native {};

HostProcess::HostProcess() = default;

HostProcess::~HostProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {in_fd_, out_.fd, err_.fd})
    if (fd >= 0)
      close(fd);
}

bool HostProcess::start(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_.fd = out[0];
  err_.fd = err[0];
  ::signal(SIGPIPE, SIG_IGN); // a host that ended must not kill the test
  return error == 0;
}

void HostProcess::send(const std::string& line) {
  if (in_fd_ < 0)
    return;
  const std::string text = line + "\n";
  size_t done = 0;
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

void HostProcess::pump(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  Stream* streams[2];
  for (Stream* s : {&out_, &err_})
    if (s->fd >= 0) {
      fds[count] = {s->fd, POLLIN, 0};
      streams[count++] = s;
    }
  if (poll(fds, count, timeout_ms) <= 0)
    return;
  for (int i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    Stream& s = *streams[i];
    char chunk[8192];
    const ssize_t n = read(s.fd, chunk, sizeof chunk);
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
  if (pid_ > 0 && !status_ && number != 0)
    kill(pid_, number);
}

bool HostProcess::reap(bool block) {
  int status = 0;
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done != pid_)
    return false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::string stop_request_name(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

bool can_send_stop_request(int) { return true; }
