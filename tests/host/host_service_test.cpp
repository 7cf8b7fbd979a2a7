// brevanti-host as a service, end to end without systemd: the build is
// installed into a temporary root (by `cmake --install` under DESTDIR, or as
// the Debian package that cpack builds, unpacked with dpkg-deb), and the
// command line of the installed unit (ExecStart, in its WorkingDirectory,
// with the unit's watchdog period) runs from that root against a notify
// socket the test listens on, as systemd would.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"
#include "notify_listener.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kUnit[] = "usr/lib/systemd/system/brevanti-host.service";
const char kConfig[] = "etc/brevanti/brevanti-host.conf";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program to its end; its exit status, or -1.
int run(const std::string& program, const std::vector<std::string>& args, HostProcess& process,
        std::chrono::milliseconds timeout = 120s) {
  if (!process.start(program, args))
    return -1;
  process.close_input();
  return process.wait_exit(timeout).value_or(-1);
}

// The value of `key` in the unit ("" when it has none).
std::string unit_value(const std::string& unit, const std::string& key) {
  std::smatch match;
  const std::regex line("(^|\n)" + key + "=([^\n]*)");
  return std::regex_search(unit, match, line) ? match[2].str() : "";
}

// An absolute path of the unit, inside the root.
std::string in_root(const fs::path& root, const std::string& path) {
  return path.rfind('/', 0) == 0 ? (root / path.substr(1)).string() : path;
}

void install_with_cmake(const fs::path& root) {
  setenv("DESTDIR", root.c_str(), 1);
  HostProcess install;
  ASSERT_EQ(run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", "/usr"}, install), 0)
      << install.all_output();
  // Installed again, over a configuration file the site has changed: the
  // site's file stays.
  const std::string site = contents(root / kConfig) + "# changed by the site\n";
  std::ofstream(root / kConfig) << site;
  HostProcess again;
  ASSERT_EQ(run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", "/usr"}, again), 0) << again.all_output();
  EXPECT_EQ(contents(root / kConfig), site);
  unsetenv("DESTDIR");
}

void install_the_package(const fs::path& root) {
  if (std::string(DPKG_DEB).empty())
    GTEST_SKIP() << "dpkg-deb is not installed";
  HostProcess pack;
  const fs::path packages = fs::absolute("packages");
  ASSERT_EQ(
      run(CPACK_COMMAND,
          {"-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", packages.string()},
          pack),
      0)
      << pack.all_output();
  // Two packages: the runtime with its host, and brevanti-dev for building
  // programs, which has no configuration file of its own.
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(packages))
    if (entry.path().extension() == ".deb")
      debs.push_back(entry.path());
  std::sort(debs.begin(), debs.end()); // "brevanti-dev_..." before "brevanti_..."
  ASSERT_EQ(debs.size(), 2u) << pack.all_output();
  std::swap(debs[0], debs[1]);
  const std::string deb = debs[0].string();
  ASSERT_EQ(debs[0].filename().string().rfind("brevanti_", 0), 0u) << debs[0];
  ASSERT_EQ(debs[1].filename().string().rfind("brevanti-dev_", 0), 0u) << debs[1];
  HostProcess dev_fields;
  ASSERT_EQ(run(DPKG_DEB, {"--field", debs[1].string(), "Package", "Depends"}, dev_fields), 0)
      << dev_fields.all_output();
  EXPECT_NE(dev_fields.all_output().find("Package: brevanti-dev\n"), std::string::npos)
      << dev_fields.all_output();
  EXPECT_TRUE(std::regex_search(dev_fields.all_output(), std::regex("Depends: .*brevanti \\(= ")))
      << dev_fields.all_output();
  HostProcess dev_control;
  ASSERT_EQ(run(DPKG_DEB, {"--control", debs[1].string(), "dev-control"}, dev_control), 0)
      << dev_control.all_output();
  EXPECT_FALSE(fs::exists("dev-control/conffiles"));

  // What dpkg would install it as, and with which dependencies.
  HostProcess fields;
  ASSERT_EQ(run(DPKG_DEB, {"--field", deb, "Package", "Depends"}, fields), 0) << fields.all_output();
  const std::string control = fields.all_output();
  EXPECT_NE(control.find("Package: brevanti\n"), std::string::npos) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex("Depends: .*libsystemd0"))) << control;
  EXPECT_TRUE(std::regex_search(control, std::regex("Depends: .*libpython3"))) << control;
  HostProcess control_files;
  ASSERT_EQ(run(DPKG_DEB, {"--control", deb, "control"}, control_files), 0) << control_files.all_output();
  EXPECT_EQ(contents("control/conffiles"), std::string("/") + kConfig + "\n"); // kept on upgrade

  // Debian's package checker finds no error in either package.
  if (!std::string(LINTIAN).empty())
    for (const fs::path& package : debs) {
      HostProcess lintian;
      EXPECT_EQ(run(LINTIAN, {"--fail-on", "error", package.string()}, lintian), 0) << lintian.all_output();
    }
  // The maintainer scripts stop the service before a removal and disable it after.
  EXPECT_NE(contents("control/prerm").find("deb-systemd-invoke stop brevanti-host.service"),
            std::string::npos);
  EXPECT_NE(contents("control/postrm").find("deb-systemd-helper mask brevanti-host.service"),
            std::string::npos);

  HostProcess unpack;
  ASSERT_EQ(run(DPKG_DEB, {"--extract", deb, root.string()}, unpack), 0) << unpack.all_output();
}

class HostService : public testing::TestWithParam<const char*> {};

TEST_P(HostService, TheInstalledUnitsCommandStartsAndReportsReady) {
  const fs::path root = fs::absolute("root");
  if (std::string(GetParam()) == "package")
    install_the_package(root);
  else
    install_with_cmake(root);
  if (HasFatalFailure() || IsSkipped())
    return;

  for (const char* file :
       {"usr/bin/brevanti-host", "usr/lib/brevanti/libBrevanti1.so", "usr/lib/brevanti/Brevanti1.vars", kUnit,
        kConfig, "usr/share/man/man1/brevanti-host.1.gz", "usr/share/doc/brevanti/copyright",
        "usr/share/doc/brevanti/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  const std::string unit = contents(root / kUnit);
  EXPECT_EQ(unit_value(unit, "Type"), "notify");
  EXPECT_EQ(unit_value(unit, "Restart"), "on-failure");
  const std::string exec_start = unit_value(unit, "ExecStart");
  ASSERT_EQ(exec_start, std::string("/usr/bin/brevanti-host --config /") + kConfig);

  // The unit as systemd reads it: no unknown key, no value it cannot parse.
  std::istringstream words(exec_start);
  std::vector<std::string> command;
  for (std::string word; words >> word;)
    command.push_back(in_root(root, word));
  if (!std::string(SYSTEMD_ANALYZE).empty()) {
    const fs::path checked = fs::absolute("brevanti-host.service");
    std::ofstream(checked) << std::regex_replace(unit, std::regex("\nExecStart=[^\n]*"),
                                                 "\nExecStart=" + command[0] + " --config " + command[2]);
    HostProcess verify;
    EXPECT_EQ(run(SYSTEMD_ANALYZE, {"verify", checked.string()}, verify), 0) << verify.all_output();
    EXPECT_TRUE(verify.err_lines().empty() && verify.out_lines().empty()) << verify.all_output();
    // The sandbox: systemd rates its exposure from 0 (none) to 10.
    HostProcess security;
    EXPECT_EQ(run(SYSTEMD_ANALYZE, {"security", "--offline=true", checked.string()}, security), 0)
        << security.all_output();
    std::smatch level;
    const std::string rating = security.all_output();
    ASSERT_TRUE(std::regex_search(rating, level, std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
        << rating;
    EXPECT_LT(std::stod(level[1].str()), 4.0) << rating;
  }

  // Run it as systemd would: in its working directory (its StateDirectory),
  // with a notify socket and the unit's watchdog period.
  const std::regex seconds("^([0-9]+)s$");
  std::smatch watchdog;
  const std::string watchdog_sec = unit_value(unit, "WatchdogSec");
  ASSERT_TRUE(std::regex_match(watchdog_sec, watchdog, seconds)) << watchdog_sec;
  const int64_t watchdog_usec = std::stoll(watchdog[1].str()) * 1000000;
  NotifyListener manager;
  ASSERT_TRUE(manager.listening());
  setenv("WATCHDOG_USEC", std::to_string(watchdog_usec).c_str(), 1);
  const fs::path workdir = in_root(root, unit_value(unit, "WorkingDirectory"));
  fs::create_directories(workdir);
  fs::current_path(workdir);
  HostProcess service;
  ASSERT_TRUE(service.start(command[0], std::vector<std::string>(command.begin() + 1, command.end())));
  service.close_input(); // StandardInput=null

  const std::string ready = manager.wait_for("READY=1", 20s);
  if (ready.empty()) {
    service.wait_exit(2s); // for its output
    FAIL() << "no READY=1\n" << service.all_output();
  }
  EXPECT_NE(ready.find("STATUS=running, cycle T#20ms, working in " + workdir.string()), std::string::npos)
      << ready;
  // The installed library, found beside the installed host.
  EXPECT_TRUE(service.wait_for("^started " + (root / "usr/lib/brevanti/libBrevanti1.so").string() + ":"))
      << service.all_output();
  EXPECT_TRUE(fs::exists("brevanti-host.lock"));
  EXPECT_NE(manager.wait_for("WATCHDOG=1", std::chrono::milliseconds(watchdog_usec / 1000)), "");

  service.signal(SIGTERM); // systemctl stop
  EXPECT_NE(manager.wait_for("STOPPING=1", 10s), "") << service.all_output();
  EXPECT_EQ(service.wait_exit(), 0) << service.all_output();
  EXPECT_TRUE(fs::exists("retain_buffer_file")) << service.all_output();
  unsetenv("WATCHDOG_USEC");
}

INSTANTIATE_TEST_SUITE_P(Installs, HostService, testing::Values("cmake_install", "package"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

} // namespace
