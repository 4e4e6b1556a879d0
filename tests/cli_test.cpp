// Runs the real program in a scratch directory.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char goodinput[] = "j(a)\nt(v int)\n2\n1\n";
const char goodreport[] = "j(a)\n\nt(v int)\n1\n2\n\nt(v int)\n1\n2\n\n";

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
  // commands in `setup`.
  outcome run(const std::vector<std::string>& args, const std::string& setup = "true") {
    std::string command =
        "cd '" + dir.string() + "' && " + setup + " && timeout 20 '" NATJOIN_BINARY "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >stdout.txt 2>stderr.txt";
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

  fs::path dir;
};

TEST_F(Cli, NormalRunPrintsNothing) {
  write("in.txt", goodinput);
  const outcome r = run({"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("out.txt"), goodreport);
}

TEST_F(Cli, DoubleDashAllowsNamesThatStartWithADash) {
  write("-in.txt", goodinput);
  EXPECT_EQ(run({"--", "-in.txt", "-out.txt"}).status, 0);
  EXPECT_EQ(read("-out.txt"), goodreport);
}

TEST_F(Cli, HelpGoesToStandardOutput) {
  const outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: natjoin [--] INPUT OUTPUT\n", 0), 0u);
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, WrongUsageReadsAndWritesNothing) {
  write("in.txt", goodinput);
  write("b.txt", "keep");
  const std::vector<std::vector<std::string>> cases = {
      {}, {"in.txt"}, {"in.txt", "b.txt", "c.txt"}, {"-x", "in.txt", "c.txt"}, {"--help", "in.txt"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: natjoin [--] INPUT OUTPUT"), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
  EXPECT_EQ(read("b.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "c.txt"));
}

TEST_F(Cli, FaultyInputLeavesTheOldReportAlone) {
  write("out.txt", "old report");
  write("bad.txt", "j(a,b)\nt(v int\n");
  write("short.txt", "j(a,b)\nt(v int)\n1\n");
  outcome r = run({"bad.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: bad.txt:2: schema line of table t ends inside its column list\n");
  r = run({"short.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("natjoin: short.txt:3: input ends before the schema line", 0), 0u);
  EXPECT_EQ(read("out.txt"), "old report");
}

TEST_F(Cli, UnreadableInputCreatesNoOutput) {
  fs::create_directory(dir / "sub");
  const std::pair<const char*, const char*> cases[] = {
      {"missing.txt", "natjoin: missing.txt: No such file or directory\n"},
      {"sub", "natjoin: sub: Is a directory\n"},
  };
  for (auto [input, message] : cases) {
    SCOPED_TRACE(input);
    const outcome r = run({input, "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
  }
}

TEST_F(Cli, RefusesToWriteOverTheInput) {
  write("in.txt", goodinput);
  fs::create_symlink("in.txt", dir / "link.txt");
  fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
  for (const char* output : {"in.txt", "./in.txt", "link.txt", "hard.txt"}) {
    SCOPED_TRACE(output);
    const outcome r = run({"in.txt", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("same file as the input"), std::string::npos);
    EXPECT_EQ(read("in.txt"), goodinput);
  }
}

TEST_F(Cli, RunningOutOfMemoryLeavesTheOldReportAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // The product of two tables of 20,000 rows holds 4*10^8 rows.
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + "\n";
  write("in.txt", "h(a,b)\na(x int)\n" + rows + "\nb(y int)\n" + rows);
  write("out.txt", "old report");
  const outcome r = run({"in.txt", "out.txt"}, "ulimit -v 400000");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: out of memory\n");
  EXPECT_EQ(read("out.txt"), "old report");
}

TEST_F(Cli, WriteFailuresAreFailures) {
  write("in.txt", goodinput);
  outcome r = run({"in.txt", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: /dev/full: No space left on device\n");
  r = run({"in.txt", "nodir/out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: nodir/out.txt: No such file or directory\n");
}

std::string repeat(const std::string& text, size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(Cli, BigAndHostileInputsGiveTheirReportOrOneErrorLine) {
  using namespace std::string_literals;
  const std::string big(20'000'000, 'v');
  const std::string parens = repeat("(", 1'000'000) + repeat(")", 1'000'000);
  // 20,000 tables of one column and one row each; no two join.
  std::string manytables = "h(" + repeat(",", 19'999) + ")\n",
              manyreport = "h(" + repeat(",", 19'999) + ")\n\n";
  std::string resultschema = "result(", resultrow;
  for (int i = 0; i < 20'000; ++i) {
    const std::string n = std::to_string(i);
    manytables += "t" + n + "(c" + n + " int)\n" + n + "\n\n";
    manyreport += "t" + n + "(c" + n + " int)\n" + n + "\n\n";
    resultschema += (i > 0 ? ", c" : "c") + n + " int";
    resultrow += (i > 0 ? "," : "") + n;
  }
  manyreport += resultschema + ")\n" + resultrow + "\n\n";
  struct hostile {
    const char* name;
    std::string input;
    int status;
    std::string report;  // when the status is 0
    std::string err;
  };
  const hostile cases[] = {
      {"a 20 MB value", "h(t)\nt(v char(9))\n" + big + "\n", 0,
       "h(t)\n\n" + repeat("t(v char(9))\n'" + big + "'\n\n", 2), ""},
      {"a row line of a million commas", "h(t)\nt(v int)\n" + repeat(",", 1'000'000) + "\n", 0,
       "h(t)\n\n" + repeat("t(v int)\n\n\n", 2),
       "natjoin: in.txt:3: warning: table t expects 1 values per row, but 1 row has another "
       "number, "
       "the first on this line\n"},
      {"a header of a million commas", "h(" + repeat(",", 1'000'000) + ")\nt(v int)\n1\n", 1, "",
       "natjoin: in.txt:3: input ends before the schema line of the next table (the header "
       "announces more tables than follow)\n"},
      {"a million identical rows", "h(t)\nt(v int, w char(1))\n" + repeat("1, 'a'\n", 1'000'000), 0,
       "h(t)\n\n" + repeat("t(v int, w char(1))\n1,'a'\n\n", 2), ""},
      {"deeply nested parentheses in the header", parens + "\n(v int)\n1\n", 0,
       repeat("(", 1'000'000) + ")\n\n" + repeat(repeat(")", 999'999) + "(v int)\n1\n\n", 2), ""},
      {"twenty thousand tables", manytables, 0, manyreport, ""},
      {"NUL bytes and invalid UTF-8 in values", "h(t)\nt(v char(2))\n\xff\xfe\na\0b\n"s, 0,
       "h(t)\n\nt(v char(2))\n'a\0b'\n'\xff\xfe'\n\nt(v char(2))\n'a\0b'\n'\xff\xfe'\n\n"s, ""},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    fs::remove(dir / "out.txt");
    const outcome r = run({"in.txt", "out.txt"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(read("out.txt") == c.report) << "report differs";
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.txt"));
    }
  }
}

}  // namespace
