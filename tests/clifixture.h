#ifndef NATJOIN_CLIFIXTURE_H
#define NATJOIN_CLIFIXTURE_H

// The real program run in a scratch directory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

  // Runs natjoin with `args` in the scratch directory, after the shell
  // commands in `setup`, with standard input from the file `in` and
  // standard output to `out` (read back when it is stdout.txt).
  outcome run(const std::vector<std::string>& args, const std::string& setup = "true",
              const std::string& in = "/dev/null", const std::string& out = "stdout.txt") {
    std::string command =
        "cd '" + dir.string() + "' && " + setup + " && timeout 20 '" NATJOIN_BINARY "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " <'" + in + "' >'" + out + "' 2>stderr.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stdout.txt"), read("stderr.txt")};
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

#endif
