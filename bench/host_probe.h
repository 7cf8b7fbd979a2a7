// What the host benchmarks read of a running brevanti-host: fields of its
// /proc status, and the updates of the web console's event stream.
#pragma once

#include <httplib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <sys/types.h>

#include "host_process.h"

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM), 0 when absent.
inline long status_kb(pid_t pid, const std::string& field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Reads the web console's event stream on `port`, counting its updates,
// until `stop` is set and the next event comes.
inline void read_updates(int port, std::atomic<uint64_t>& updates, const std::atomic<bool>& stop) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  client.Get("/api/events", [&](const char* data, size_t size) {
    for (const char* at = data;
         (at = static_cast<const char*>(memmem(at, size - (at - data), "event: update", 13))); at += 13)
      ++updates;
    return !stop.load();
  });
}

// The port in the first output line of `host` that matches `pattern` (one
// group); ends the benchmark when none comes.
inline int port_from(HostProcess& host, const std::string& pattern) {
  std::smatch match;
  const auto line = host.wait_for(pattern);
  if (!line || !std::regex_search(*line, match, std::regex(pattern))) {
    fprintf(stderr, "no line like %s:\n%s\n", pattern.c_str(), host.all_output().c_str());
    exit(1);
  }
  return std::stoi(match[1]);
}
