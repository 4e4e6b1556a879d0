// Replays the fuzzers' seed corpus, the golden inputs and every input a
// fuzzer has found to fail (tests/fuzzfound, each NAME with NAME.note
// saying what broke) through the checked in-memory run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runcheck.h"

namespace fs = std::filesystem;

namespace {

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Replay, EveryKeptInputPassesTheRunChecks) {
  const fs::path root = NATJOIN_SOURCE_DIR;
  size_t replayed = 0;
  for (const char* dir : {"fuzz/corpus", "tests/fuzzfound", "tests/golden"}) {
    for (const fs::directory_entry& file : fs::directory_iterator(root / dir)) {
      const std::string ext = file.path().extension().string();
      if (ext == ".note" || ext == ".out" || ext == ".err") continue;
      if (file.path().filename().string()[0] == '.') continue;
      SCOPED_TRACE(file.path().string());
      EXPECT_EQ(runcheck(readfile(file.path())), "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
