#ifndef NATJOIN_CLIFIXTURE_H
#define NATJOIN_CLIFIXTURE_H

// The real program run in a scratch directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "natjoin-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  struct outcome {
    int status;
    std::string out, err;
  };

  // A command natjoin is run through by run(), such as `prlimit` with
  // limits too low for the shell that opens natjoin's streams.
  std::string launcher;

  // Runs natjoin with `args` in the scratch directory, after the shell
  // commands in `setup`, with standard input from the file `in` and
  // standard output to `out` (read back when it is stdout.txt).
  outcome run(const std::vector<std::string>& args, const std::string& setup = "true",
              const std::string& in = "/dev/null", const std::string& out = "stdout.txt") {
    std::string command = "cd '" + dir.string() + "' && " + setup + " && timeout 20 " + launcher +
                          " '" NATJOIN_BINARY "'";
    for (const std::string& a : args) {
      // A quote within an argument ends the quoting, is escaped, and starts
      // it again.
      std::string quoted;
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " '" + quoted + "'";
    }
    command += " <'" + in + "' >'" + out + "' 2>stderr.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stdout.txt"), read("stderr.txt")};
  }

  // Runs natjoin with `args` in the scratch directory, its output streams
  // thrown away, and gives its exit status and its peak memory in KiB, as
  // the system counts it for the process: measured by peakof, so that the
  // memory of this process, which a child forked from it counts, is not.
  std::pair<int, long> runmeasured(const std::vector<std::string>& args) {
    const std::string peakfile = (dir / "peak.txt").string();
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(PEAKOF_BINARY), const_cast<char*>(peakfile.c_str()),
                              const_cast<char*>(NATJOIN_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PEAKOF_BINARY, argv.data());
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return {-1, 0};
    long peak = 0;
    std::ifstream(peakfile) >> peak;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, peak};
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether two files in the scratch directory hold the same bytes, read a
  // piece at a time.
  bool samefiles(const std::string& a, const std::string& b) {
    std::ifstream x(dir / a, std::ios::binary), y(dir / b, std::ios::binary);
    std::vector<char> p(size_t{1} << 16), q(p.size());
    while (x && y) {
      x.read(p.data(), static_cast<std::streamsize>(p.size()));
      y.read(q.data(), static_cast<std::streamsize>(q.size()));
      if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
        return false;
    }
    return x.eof() && y.eof();
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  // The names in the scratch directory and its directory sub/ that natjoin
  // would have left behind: its temporary files.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const fs::path& d : {dir, dir / "sub"}) {
      if (!fs::is_directory(d)) continue;
      for (const fs::directory_entry& e : fs::directory_iterator(d))
        if (e.path().filename().string().rfind(".natjoin", 0) == 0) found.push_back(e.path());
    }
    return found;
  }

  fs::path dir;
};

// An input of one table, and its report.
inline const char goodinput[] = "j(a)\nt(v int)\n2\n1\n";
inline const char goodreport[] = "j(a)\n\nt(v int)\n1\n2\n\nt(v int)\n1\n2\n\n";

// `text` written `times` times.
inline std::string repeat(const std::string& text, size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

// Starts natjoin in `dir` with `args`, standard input from `in`, output and
// errors to /dev/null. Returns the child's pid.
inline pid_t start(const fs::path& dir, std::vector<std::string> args,
                   const char* in = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen(in, "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(NATJOIN_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for child `pid`; kills it if it has not ended.
inline int finish(pid_t pid, int seconds) {
  int status = 0;
  for (int waited = 0; waited < seconds * 1000; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "natjoin did not end within " << seconds << " s";
  return status;
}

// Whether process `pid` holds open a file of `dir` itself, other than
// `input`, with bytes in it: the report it is writing, named or not.

#endif
