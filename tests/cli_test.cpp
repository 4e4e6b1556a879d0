// Runs the real program in a scratch directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clifixture.h"
#include "testutil.h"

namespace {

const char goodinput[] = "j(a)\nt(v int)\n2\n1\n";
const char goodreport[] = "j(a)\n\nt(v int)\n1\n2\n\nt(v int)\n1\n2\n\n";

const char usageline[] = "(usage: natjoin [OPTION]... INPUT [OUTPUT])\n";

TEST_F(Cli, NormalRunPrintsNothing) {
  write("in.txt", goodinput);
  const outcome r = run({"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("out.txt"), goodreport);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, Arguments) {
  write("in.txt", goodinput);
  write("b.txt", "keep");
  struct argcase {
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output starts with
    std::string err;
  };
  const std::string helpstart = "usage: natjoin [OPTION]... INPUT [OUTPUT]\n";
  const argcase cases[] = {
      {{}, 2, "", std::string("natjoin: missing INPUT ") + usageline},
      {{"in.txt"}, 0, goodreport, ""},
      {{"-o", "-", "in.txt"}, 0, goodreport, ""},
      {{"in.txt", "-o", "c.txt", "b.txt"},
       2,
       "",
       std::string("natjoin: too many arguments ") + usageline},
      {{"--from=xml", "in.txt"},
       2,
       "",
       std::string("natjoin: --from takes native, csv, tsv, mysql-tsv or auto, not 'xml' ") +
           usageline},
      {{"--to", "json", "in.txt"},
       2,
       "",
       std::string("natjoin: --to takes native, csv or tsv, not 'json' ") + usageline},
      {{"--from=csv"}, 2, "", std::string("natjoin: missing INPUT ") + usageline},
      {{"in.txt", "b.txt", "c.txt"},
       2,
       "",
       std::string("natjoin: too many arguments ") + usageline},
      {{"-x", "in.txt", "c.txt"}, 2, "", std::string("natjoin: unknown option '-x' ") + usageline},
      {{"in.txt", "c.txt", "--bogus=1"},
       2,
       "",
       std::string("natjoin: unknown option '--bogus' ") + usageline},
      {{"--help=1"}, 2, "", std::string("natjoin: option '--help' takes no value ") + usageline},
      {{"--help"}, 0, helpstart, ""},
      {{"in.txt", "c.txt", "--help"}, 0, helpstart, ""},
      {{"--he"}, 0, helpstart, ""},
      {{"--version", "in.txt"}, 0, "natjoin 1.", ""},
      {{"--v"}, 0, "natjoin 1.", ""},
      {{"--", "--help"}, 1, "", "natjoin: --help: No such file or directory\n"},
      {{"--parallel", "3", "in.txt", "-"}, 0, goodreport, ""},
      {{"--parallel=100000", "in.txt", "-"}, 0, goodreport, ""},
      {{"--parallel=99999999", "in.txt", "-"}, 0, goodreport, ""},
      {{"--parallel=123456789012345678901234567890", "in.txt", "-"}, 0, goodreport, ""},
      {{"-T", "", "-S", "1b", "in.txt", "-"}, 0, goodreport, ""},
      {{"--parallel=0", "in.txt", "c.txt"},
       2,
       "",
       std::string("natjoin: --parallel takes a number of threads, not '0' ") + usageline},
      {{"in.txt", "c.txt", "--parallel"},
       2,
       "",
       std::string("natjoin: option '--parallel' needs a value ") + usageline},
      {{"-S", "10X", "in.txt", "c.txt"},
       2,
       "",
       std::string("natjoin: --buffer-size takes a size such as 500M or 20%, not '10X' ") +
           usageline},
      {{"in.txt", "c.txt", "-S"},
       2,
       "",
       std::string("natjoin: option '-S' needs a value ") + usageline},
      {{"-S", "1", "-T", ".", "in.txt", "-"}, 0, goodreport, ""},
      {{"--buffer-size=20%", "--temp=.", "in.txt", "-"}, 0, goodreport, ""},
  };
  for (const argcase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read("b.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "c.txt"));
}

TEST_F(Cli, DoubleDashAnywhereEndsTheOptions) {
  write("-in.txt", goodinput);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-in.txt", "-out.txt"}, {"./-in.txt", "--", "-out.txt"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    fs::remove(dir / "-out.txt");
    EXPECT_EQ(run(args).status, 0);
    EXPECT_EQ(read("-out.txt"), goodreport);
  }
}

TEST_F(Cli, DashIsStandardInputAndOutput) {
  write("in.txt", goodinput);
  outcome r = run({"-", "-"}, "true", "in.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, goodreport);
  r = run({"in.txt", "-"});
  EXPECT_EQ(r.out, goodreport);
  r = run({"-", "out.txt"}, "true", "in.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("out.txt"), goodreport);
  EXPECT_FALSE(fs::exists(dir / "-"));
  r = run({"-", "out.txt"}, "true", "/dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("natjoin: standard input:1: ", 0), 0u);
}

TEST_F(Cli, HelpThatCannotBeWrittenIsAFailure) {
  const outcome r = run({"--help"}, "true", "/dev/null", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: standard output: No space left on device\n");
}

TEST_F(Cli, FaultyInputLeavesTheOldReportAlone) {
  write("out.txt", "old report");
  write("bad.txt", "j(a,b)\nt(v int\n");
  write("short.txt", "j(a,b)\nt(v int)\n1\n");
  outcome r = run({"bad.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "natjoin: bad.txt:2: schema line of table t: after column v: no ')' before the line "
            "ends\n");
  r = run({"short.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("natjoin: short.txt:3: the header announces 2 tables, but the input ends "
                        "after 1;",
                        0),
            0u);
  EXPECT_EQ(read("out.txt"), "old report");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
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
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Cli, UnusableOutputFailsBeforeTheInputIsOpened) {
  // Opening a FIFO that nobody writes would wait for ever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  write("file.txt", "");
  const std::pair<const char*, const char*> cases[] = {
      {"nodir/out.txt", "natjoin: nodir/out.txt: No such file or directory\n"},
      {"sub", "natjoin: sub: Is a directory\n"},
      {"file.txt/out.txt", "natjoin: file.txt/out.txt: Not a directory\n"},
  };
  for (auto [output, message] : cases) {
    SCOPED_TRACE(output);
    const outcome r = run({"fifo", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, RefusesToWriteOverTheInput) {
  write("in.txt", goodinput);
  fs::create_symlink("in.txt", dir / "link.txt");
  fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
  for (const char* output : {"in.txt", "./in.txt", "link.txt", "hard.txt"}) {
    for (const char* input : {"in.txt", "-"}) {
      SCOPED_TRACE(std::string(input) + " " + output);
      const outcome r = run({input, output}, "true", "in.txt");
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("' (an input) are the same file"), std::string::npos) << r.err;
      EXPECT_EQ(read("in.txt"), goodinput);
    }
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, ReplacesThroughLinksAndKeepsPermissions) {
  write("in.txt", goodinput);
  fs::create_directory(dir / "sub");
  write("sub/real.txt", "old report");
  fs::permissions(dir / "sub/real.txt", fs::perms(0640));
  fs::create_symlink("sub/real.txt", dir / "link.txt");
  fs::create_symlink("sub/new.txt", dir / "dangling.txt");
  write("out.txt", "old report");
  fs::create_hard_link(dir / "out.txt", dir / "alias.txt");

  EXPECT_EQ(run({"in.txt", "link.txt"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read("sub/real.txt"), goodreport);
  EXPECT_EQ(fs::status(dir / "sub/real.txt").permissions(), fs::perms(0640));

  EXPECT_EQ(run({"in.txt", "dangling.txt"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(read("sub/new.txt"), goodreport);

  EXPECT_EQ(run({"in.txt", "out.txt"}).status, 0);
  EXPECT_EQ(read("out.txt"), goodreport);
  EXPECT_EQ(read("alias.txt"), goodreport);  // written in place: both names see it

  EXPECT_EQ(run({"in.txt", "fresh.txt"}, "umask 027").status, 0);
  EXPECT_EQ(fs::status(dir / "fresh.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, RunningOutOfMemoryLeavesTheOldReportAlone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  // Two tables of 20,000 rows that all join: 4*10^8 result rows to sort,
  // held in memory under a budget larger than the memory the process may
  // take.
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + ", 1\n";
  write("in.txt", "h(a,b)\na(x int, k int)\n" + rows + "\nb(y int, k int)\n" + rows);
  write("out.txt", "old report");
  const outcome r = run({"-S", "64G", "in.txt", "out.txt"}, "ulimit -v 400000");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: out of memory\n");
  EXPECT_EQ(read("out.txt"), "old report");
}

// An input whose report is a product of two tables of `rows` rows each.
std::string productinput(int rows) {
  std::string values;
  for (int i = 0; i < rows; ++i) values += std::to_string(i) + "\n";
  return "h(a,b)\na(x int)\n" + values + "\nb(y int)\n" + values;
}

// The final block of a report of one table repeats the table's block,
// copied within the output where it can be read back, made again where it
// cannot: the report is the same either way.
TEST_F(Cli, TheRepeatedBlockIsTheSameWhereverTheReportGoes) {
  std::string rows;
  for (int i = 0; i < 5000; ++i)
    rows += std::to_string(4999 - i) + ", 'v" + std::to_string(i % 7) + "'\n";
  write("in.txt", "j(t)\nt(k int, v char(2))\n" + rows);
  const outcome once = run({"in.txt", "-"});
  ASSERT_EQ(once.status, 0);
  const std::string report = once.out;
  const std::string block = report.substr(6, (report.size() - 6) / 2);
  ASSERT_EQ(std::count(block.begin(), block.end(), '\n'), 5002);
  ASSERT_TRUE(report == "j(t)\n\n" + block + block);

  const char* const ways[] = {
      "'" NATJOIN_BINARY "' in.txt out.txt",                       // a new file beside the old
      "'" NATJOIN_BINARY "' in.txt - 1<>out.txt",                  // read and write, at offset 0
      "{ echo head; '" NATJOIN_BINARY "' in.txt -; } 1<>out.txt",  // past a first line
      "echo head >out.txt && '" NATJOIN_BINARY "' in.txt - >>out.txt",  // appended
      "'" NATJOIN_BINARY "' in.txt - | cat >out.txt",                   // a pipe
  };
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    fs::remove(dir / "out.txt");
    write("out.txt", "");
    const int status = std::system(("cd '" + dir.string() + "' && " + way).c_str());
    EXPECT_EQ(status, 0);
    const std::string head = std::strstr(way, "head") ? "head\n" : "";
    EXPECT_TRUE(sametext(read("out.txt"), head + report));
  }
}

TEST_F(Cli, WriteFailuresKeepTheOldReport) {
  write("in.txt", goodinput);
  outcome r = run({"in.txt", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: /dev/full: No space left on device\n");

  // A report of some 50 KB against a file-size limit of 8 KiB, with
  // SIGXFSZ as the caller left it and ignored; and one of a table of about
  // 6 KB, whose repeated block meets the limit.
  std::string rows;
  for (int i = 0; i < 1500; ++i) rows += std::to_string(i) + "\n";
  write("big.txt", productinput(100));
  write("one.txt", "j(t)\nt(v int)\n" + rows);
  for (const char* input : {"big.txt", "one.txt"})
    for (const char* setup : {"ulimit -f 8", "ulimit -f 8 && trap '' XFSZ"}) {
      SCOPED_TRACE(std::string(input) + ": " + setup);
      write("out.txt", "old report");
      r = run({input, "out.txt"}, setup);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "natjoin: out.txt: File too large\n");
      EXPECT_EQ(read("out.txt"), "old report");
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Cli, SpillingLeavesNoTemporaryFiles) {
  write("in.txt", productinput(300));
  fs::create_directory(dir / "tmp");
  ASSERT_EQ(run({"in.txt", "expected.txt"}).status, 0);
  outcome r = run({"-S", "1K", "-T", "tmp", "in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sametext(read("out.txt"), read("expected.txt")));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));

  write("bad.txt", "h(a,b)\n" + productinput(300).substr(7, 800));  // one table, cut short
  r = run({"-S", "1K", "-T", "tmp", "bad.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));

  r = run({"-S", "1K", "-T", "nodir", "in.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: nodir: No such file or directory\n");

  // A file-size limit that the temporary files reach before the report.
  write("out.txt", "old report");
  write(
      "one.txt", "h(a)\na(x int, y char(9))\n" + [] {
        std::string rows;
        for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + ", 'value'\n";
        return rows;
      }());
  r = run({"-S", "64K", "-T", "tmp", "one.txt", "out.txt"}, "ulimit -f 100");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: tmp: File too large\n");
  EXPECT_EQ(read("out.txt"), "old report");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Starts natjoin in `dir` with `args`, standard input from `in`, output and
// errors to /dev/null. Returns the child's pid.
pid_t start(const fs::path& dir, std::vector<std::string> args, const char* in = "/dev/null") {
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
int finish(pid_t pid, int seconds) {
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
bool writing(pid_t pid, const fs::path& dir, const std::string& input) {
  std::error_code error;
  for (const fs::directory_entry& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path file = fs::read_symlink(e.path(), error);
    if (error || file.parent_path() != dir || file.filename() == input) continue;
    if (fs::file_size(e.path(), error) > 0 && !error) return true;
  }
  return false;
}

// Whether the file system of `dir` makes files without a name.
bool unnamedfiles(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST_F(Cli, SignalWhileWritingLeavesTheOldOrTheNewReport) {
  write("in.txt", productinput(1000));  // a report of about 9 MB
  fs::create_directory(dir / "tmp");
  ASSERT_EQ(run({"in.txt", "new.txt"}).status, 0);
  const std::string newreport = read("new.txt");
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
  // SIGKILL cannot be caught: only a report without a name leaves nothing.
  if (unnamedfiles(dir)) signals.push_back(SIGKILL);
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    write("out.txt", "old report");
    const pid_t pid = start(dir, {"-S", "16K", "-T", "tmp", "in.txt", "out.txt"});
    // Signal as soon as the report has its first bytes.
    int status = 0;
    bool ended = false;
    for (int polls = 0; polls < 200000 && !ended; ++polls) {
      if (writing(pid, fs::canonical(dir), "in.txt")) break;
      ended = waitpid(pid, &status, WNOHANG) == pid;
      usleep(100);
    }
    if (!ended) {
      kill(pid, sig);
      status = finish(pid, 20);
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    const std::string report = read("out.txt");
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(report, "old report");
    } else {
      EXPECT_EQ(status, 0);  // it ended before the signal came
      EXPECT_TRUE(sametext(report, newreport));
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Cli, OneEndOfFileEndsInputFromATerminal) {
  int terminal;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(NATJOIN_BINARY, NATJOIN_BINARY, "-", "out.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string typed = std::string(goodinput) + "\x04";  // Ctrl-D at a line start
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const int status = finish(pid, 10);
  close(terminal);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read("out.txt"), goodreport);
}

std::string repeat(const std::string& text, size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(Cli, ALongRunShowsWhatItDoesOnATerminalAndErasesIt) {
  // The line is erased when the run ends, and when SIGINT ends it. A report
  // on standard output, most likely bound for a pager, gets no line unless
  // --progress asks for it.
  struct linecase {
    const char* name;
    bool interrupted;
    std::vector<const char*> args;
    bool shown;
  };
  const linecase cases[] = {
      {"to its end", false, {"-", "out.txt"}, true},
      {"interrupted", true, {"-", "out.txt"}, true},
      {"to standard output", false, {"-"}, false},
      {"to standard output by a name of it", false, {"-", "/dev/stdout"}, false},
      {"to standard output, asked for", false, {"--progress", "-"}, true},
  };
  for (const linecase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.txt");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int terminal;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0 || dup2(input[0], STDIN_FILENO) < 0) _exit(126);
      close(input[1]);
      std::vector<char*> argv{const_cast<char*>(NATJOIN_BINARY)};
      for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
      argv.push_back(nullptr);
      execv(NATJOIN_BINARY, argv.data());
      _exit(127);
    }
    close(input[0]);
    sleep(3);  // the run waits for its input past the two seconds
    if (c.interrupted) {
      kill(pid, SIGINT);
    } else {
      ASSERT_EQ(::write(input[1], goodinput, sizeof goodinput - 1),
                static_cast<ssize_t>(sizeof goodinput - 1));
    }
    close(input[1]);
    const int status = finish(pid, 10);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
    close(terminal);
    if (c.interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_FALSE(fs::exists(dir / "out.txt"));
    } else {
      EXPECT_EQ(status, 0);
      if (c.args.back() == std::string("out.txt")) {
        EXPECT_EQ(read("out.txt"), goodreport);
      }
    }
    if (c.shown) {
      EXPECT_EQ(shown.rfind("\rnatjoin: reading\x1b[K", 0), 0u) << shown;
      EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
    } else {
      EXPECT_EQ(shown.find("natjoin:"), std::string::npos) << shown;
    }
  }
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
       "h(t)\n\n" + repeat("t(v char(9))\n'" + big + "'\n\n", 2),
       "natjoin: in.txt:3: warning: column v of table t has a value wider than its char(9)\n"},
      {"a row line of a million commas", "h(t)\nt(v int)\n" + repeat(",", 1'000'000) + "\n", 0,
       "h(t)\n\n" + repeat("t(v int)\n\n\n", 2),
       "natjoin: in.txt:3: warning: row of table t has 0 values, not 1: it takes no part in the "
       "join\n"},
      {"a header of a million commas", "h(" + repeat(",", 1'000'000) + ")\nt(v int)\n1\n", 1, "",
       "natjoin: in.txt:3: the header announces 1000001 tables, but the input ends after 1; the "
       "last read is table t, its rows from line 3, which run to the end of the input (only an "
       "empty line after a row ends a table's rows; a line of blanks, or an empty line right "
       "after the schema line, is a row)\n"},
      {"a million identical rows", "h(t)\nt(v int, w char(1))\n" + repeat("1, 'a'\n", 1'000'000), 0,
       "h(t)\n\n" + repeat("t(v int, w char(1))\n1,'a'\n\n", 2), ""},
      {"deeply nested parentheses in the header", parens + "\n(v int)\n1\n", 0,
       repeat("(", 1'000'000) + ")\n\n" + repeat(repeat(")", 999'999) + "(v int)\n1\n\n", 2),
       "natjoin: in.txt:1: warning: text after the header's ')' on its line is read as the start "
       "of the name of table '" +
           repeat(")", 40) +
           "...'\n"
           "natjoin: in.txt:2: warning: schema line of table '" +
           repeat(")", 40) + "...' is not of the form name(column type, ...): read as '" +
           repeat(")", 40) + "...'(v int)\n"},
      {"twenty thousand tables", manytables, 0, manyreport, ""},
      {"NUL bytes and invalid UTF-8 in values", "h(t)\nt(v char(3))\n\xff\xfe\na\0b\n"s, 0,
       "h(t)\n\nt(v char(3))\n'a\0b'\n'\xff\xfe'\n\nt(v char(3))\n'a\0b'\n'\xff\xfe'\n\n"s, ""},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    fs::remove(dir / "out.txt");
    const outcome r = run({"in.txt", "out.txt"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(sametext(read("out.txt"), c.report));
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.txt"));
    }
  }
}

TEST_F(Cli, BudgetsOfZeroAndOfAByteGiveTheReport) {
  // Joined on a column that does not lead the first table: in parts, once
  // the tables spill.
  std::string a, b;
  for (int i = 0; i < 30; ++i) {
    a += std::to_string(i) + ", " + std::to_string(i % 7) + "\n";
    b += std::to_string(i % 7) + ", " + std::to_string(i) + "\n";
  }
  write("in.txt", "h(a,b)\na(x int, k int)\n" + a + "\nb(k int, y int)\n" + b);
  ASSERT_EQ(run({"in.txt", "expected.txt"}).status, 0);
  fs::create_directory(dir / "tmp");
  for (const char* size : {"0", "0K", "0M", "0G", "0%", "00", "1", "1b", "1K"}) {
    SCOPED_TRACE(size);
    const outcome r = run({"-S", size, "-T", "tmp", "in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sametext(read("out.txt"), read("expected.txt")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  }
}

TEST_F(Cli, OutputThroughALinkToAPipeIsWrittenInPlace) {
  write("in.txt", goodinput);
  const std::string natjoin = "'" NATJOIN_BINARY "' in.txt ";
  const std::string ways[] = {
      natjoin + "/dev/stdout | cat >got.txt",
      natjoin + "/dev/fd/1 | cat >got.txt",
      natjoin + "/proc/self/fd/1 | cat >got.txt",
      "mkfifo fifo && ln -s fifo link && { cat fifo >got.txt & " + natjoin + "link; }; wait",
      "cat in.txt | '" NATJOIN_BINARY "' /dev/stdin - >got.txt",
  };
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    fs::remove(dir / "fifo");
    fs::remove(dir / "link");
    fs::remove(dir / "got.txt");
    const std::string command =
        "cd '" + dir.string() + "' && set -o pipefail 2>/dev/null; (" + way + ") 2>stderr.txt";
    EXPECT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
    EXPECT_EQ(read("stderr.txt"), "");
    EXPECT_EQ(read("got.txt"), goodreport);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Cli, MessagesShowWhatTheyNameSafely) {
  struct messagecase {
    const char* name;
    std::string input;
    std::string err;  // after "natjoin: in.txt:"
  };
  const messagecase cases[] = {
      {"bytes above 0x7f, control bytes and a NUL in a table name",
       std::string("j(a)\nt\xff\x01") + '\0' + "\xc3\xa9(v int\n",
       "2: schema line of table 't\\xff\\x01\\x00\xc3\xa9': after column v: no ')' before the "
       "line ends\n"},
      {"a long name, cut", "j(a)\n" + std::string(50, 'n') + "(v int\n",
       "2: schema line of table " + std::string(40, 'n') +
           "...: after column v: no ')' before the line ends\n"},
      {"a tab before a type", "j(a)\nt(v\tint)\n1\n",
       "2: schema line of table t: column v: a tab before its type, where a blank was expected\n"},
      {"no type", "j(a)\nt(v char, w int)\n1\n",
       "2: schema line of table t: column v: 'char, w int)' where a type, int or char(N), was "
       "expected\n"},
      {"no blank after a comma", "j(a)\na(x int,y char(3))\n",
       "2: schema line of table a: after column x: ',y char(3))' where ', ' and the next column "
       "were expected\n"},
      {"a blank before a comma", "j(a)\na(x int , y int)\n",
       "2: schema line of table a: after column x: a blank before ','\n"},
      {"two blanks after a comma", "j(a)\na(x int,  y int)\n",
       "2: schema line of table a: after column x: ',  y int)' where ', ' and the next column were "
       "expected\n"},
      {"no column after a comma", "j(a)\na(x int, )\n",
       "2: schema line of table a: after column x: ')' where a column name was expected\n"},
      {"text after the column list", "j(a)\na(x int, y int);\n",
       "2: schema line of table a: ';' after ')'\n"},
      {"no closing parenthesis", "j(a)\na(x int, y int\n",
       "2: schema line of table a: after column y: no ')' before the line ends\n"},
  };
  for (const messagecase& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    const outcome r = run({"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "natjoin: in.txt:" + c.err);
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
  }
}

TEST_F(Cli, AProductPastWhat64BitsCountFailsBeforeAnythingIsWritten) {
  // 70 tables of two rows that share no column, and 70 groups of two
  // tables that share one, each group with two rows joined: 2^70 rows.
  std::string tables = "h(" + std::string(69, ',') + ")\n",
              groups = "h(" + std::string(139, ',') + ")\n";
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(i);
    tables += "t" + n + "(c" + n + " int)\n1\n2\n\n";
    groups += "a" + n + "(k" + n + " int, v" + n + " int)\n1, 1\n2, 2\n\nb" + n + "(w" + n +
              " int, k" + n + " int)\n1, 1\n2, 2\n\n";
  }
  struct productcase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string groups;
  };
  const productcase cases[] = {
      {"tables held", tables, {}, "t0, t1, t2, t3, t4, ... and 65 more"},
      {"tables spilled", tables, {"-S", "1K"}, "t0, t1, t2, t3, t4, ... and 65 more"},
      {"groups", groups, {}, "(a0 b0), (a1 b1), (a2 b2), (a3 b3), (a4 b4), ... and 65 more"},
  };
  for (const productcase& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    write("out.txt", "old report");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.txt", "out.txt"});
    const outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "natjoin: in.txt: the result is a product of 70 groups of tables that share "
              "no column, " +
                  c.groups + ", with more rows than 64 bits count: nothing is written\n");
    EXPECT_EQ(read("out.txt"), "old report");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// An input of `tables` tables, each given as its schema line and rows.
std::string inputwith(const std::vector<std::string>& tables) {
  std::string text = "h(" + std::string(tables.size() - 1, ',') + ")\n";
  for (const std::string& t : tables) text += t + "\n";
  return text;
}

// A table of one int column with rows 0 to n - 1.
std::string counting(const std::string& name, int n) {
  std::string t = name + "(c" + name + " int)\n";
  for (int i = 0; i < n; ++i) t += std::to_string(i) + "\n";
  return t;
}

// Two tables that join on k: `first` and `second` rows with k = 1 each, and
// `more` and 1 with k = 2: first * second + more rows.
std::vector<std::string> fanout(const std::string& name, int first, int second, int more) {
  std::string a = name + "a(k" + name + " int, a" + name + " int)\n",
              b = name + "b(k" + name + " int, b" + name + " int)\n";
  for (int i = 0; i < first; ++i) a += "1, " + std::to_string(i) + "\n";
  for (int i = 0; i < more; ++i) a += "2, " + std::to_string(i) + "\n";
  for (int i = 0; i < second; ++i) b += "1, " + std::to_string(i) + "\n";
  if (more > 0) b += "2, 0\n";
  return {a, b};
}

TEST_F(Cli, AResultThatNoFileHoldsFailsOnEveryPathBeforeAnythingIsWritten) {
  // 2^64 - 1 = 3 * 5 * 17 * 257 * 641 * 65537 * 6700417, the last two the
  // joins of two tables each: a product that 64 bits count, but whose text
  // no file holds.
  std::vector<std::string> most;
  for (const int n : {3, 5, 17, 257, 641}) most.push_back(counting("p" + std::to_string(n), n));
  for (const auto& pair : {fanout("x", 256, 256, 1), fanout("y", 2588, 2589, 85)})
    most.insert(most.end(), pair.begin(), pair.end());
  // 2^64 = 256^8.
  std::vector<std::string> past;
  for (int i = 0; i < 8; ++i) past.push_back(counting("q" + std::to_string(i), 256));
  // 2^300: 300 tables of two rows that all join on one column, first (the
  // merge join's shape, once spilled) or second (joined in parts).
  std::vector<std::string> leading, second;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    leading.push_back("f" + n + "(k int, v" + n + " int)\n1, 1\n1, 2\n");
    second.push_back("g" + n + "(v" + n + " int, k int)\n1, 1\n2, 1\n");
  }
  const std::string fileholds =
      "natjoin: in.txt: the result has 18446744073709551615 rows, more "
      "than a file can hold: nothing is written\n";
  // Past 64 bits, or split in parts of which one passes what a file
  // holds, the count is not known: the error names what a file of the
  // result's columns holds, whatever the budget and the threads.
  const auto morethan = [](int64_t columns) {
    return "natjoin: in.txt: the result has more than " + std::to_string(INT64_MAX / columns) +
           " rows, more than a file can hold: nothing is written\n";
  };
  // 10^21 rows: seven tables of 1,000 rows, all with k = 1.
  std::vector<std::string> sevenfold;
  for (int i = 0; i < 7; ++i) {
    std::string t = "s" + std::to_string(i) + "(v" + std::to_string(i) + " int, k int)\n";
    for (int r = 0; r < 1000; ++r) t += std::to_string(r) + ", 1\n";
    sevenfold.push_back(t);
  }
  struct toobigcase {
    const char* name;
    std::string input, err;
    // Budgets beside none, 1M and 1b: one that splits the join in parts,
    // where a part's count is no count of the whole.
    std::vector<const char*> sizes = {};
  };
  const toobigcase cases[] = {
      {"2^64 - 1 rows", inputwith(most), fileholds},
      {"2^64 rows", inputwith(past),
       "natjoin: in.txt: the result is a product of 8 groups of tables that share no column, q0, "
       "q1, q2, q3, q4, ... and 3 more, with more rows than 64 bits count: nothing is written\n"},
      {"a fan-out on the first column", inputwith(leading), morethan(301)},
      {"a fan-out on the second column", inputwith(second), morethan(301)},
      {"all rows joined, in parts once spilled", inputwith(sevenfold), morethan(8), {"64K"}},
  };
  for (toobigcase c : cases) {
    c.sizes.insert(c.sizes.end(), {"", "1M", "1b"});
    for (const char* size : c.sizes)
      for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string(c.name) + (*size ? ", -S " : "") + size + ", threads " + threads);
        write("in.txt", c.input);
        write("out.txt", "old report");
        std::vector<std::string> args{"--parallel", threads, "in.txt", "out.txt"};
        if (*size) args.insert(args.begin(), {"-S", size});
        const outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read("out.txt"), "old report");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
      }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST_F(Cli, EveryShapeKeepsToItsBudget) {
  // A product of two tables joined with a third: 360,000 rows held in
  // memory unless the budget says otherwise; two tables joined on their
  // second column, in parts once spilled; a value of 48 MiB in a table that
  // is joined, in parts and by merging, which may take its own size once
  // beyond the budget: held twice, it would pass the mark.
  std::vector<std::string> product{counting("t0", 600), counting("t1", 600),
                                   "u(ct0 int)\n" + counting("t0", 600).substr(10)};
  std::string a = "a(x int, k int)\n", b = "b(y int, k int)\n";
  for (int i = 0; i < 30000; ++i) {
    a += std::to_string(i) + ", " + std::to_string(i * 7 % 30011) + "\n";
    b += std::to_string(i) + ", " + std::to_string(i * 11 % 30011) + "\n";
  }
  const auto large = [] {
    return "c(k int, v char(9))\n1, '" + std::string(48 << 20, 'v') + "'\n2, 'w'\n";
  };
  // Twenty values of 2.5 MiB, the rows of two of them twice: held one at a
  // time, as a single large one is, they stay within the same mark plus
  // one of them.
  const auto manylarge = [] {
    std::string c = "c(k int, v char(9))\n";
    for (int i = 0; i < 22; ++i)
      c += std::to_string(i % 20 % 7) + ", '" +
           std::string(5 << 19, static_cast<char>('a' + i % 20)) + "'\n";
    return c;
  };
  struct shape {
    const char* name;
    std::function<std::string()> input;
    long beyond;  // KiB a run may take past its budget
  };
  const shape shapes[] = {
      {"a product joined with a table", [&] { return inputwith(product); }, 40 << 10},
      {"a join on the second column",
       [&] {
         return inputwith({a, b});
       },
       40 << 10},
      {"a large value, joined in parts",
       [&] {
         return inputwith({a, large()});
       },
       (40 << 10) + 12 * (48 << 10) / 10},
      {"a large value, joined by merging",
       [&] {
         return inputwith({"d(k int, x int)\n1, 1\n2, 2\n1, 3\n", large()});
       },
       (40 << 10) + 12 * (48 << 10) / 10},
      {"many large values, joined by merging",
       [&] {
         return inputwith({"d(k int, x int)\n1, 1\n2, 2\n1, 3\n", manylarge()});
       },
       (40 << 10) + 3 * (5 << 9) / 2},
  };
  for (const shape& s : shapes) {
    // Made and let go here, the input is not in the memory of the test
    // when it forks the runs, whose peaks count what they were forked with.
    write("in.txt", s.input());
    ASSERT_EQ(run({"in.txt", "unbounded.txt"}).status, 0);
    for (const auto& [size, bytes] : std::vector<std::pair<std::string, long>>{
             {"1b", 1}, {"64K", 64 << 10}, {"1M", 1 << 20}, {"10M", 10 << 20}}) {
      SCOPED_TRACE(std::string(s.name) + ", -S " + size);
      const auto [status, peak] = runmeasured({"-S", size, "in.txt", "out.txt"});
      ASSERT_EQ(status, 0);
      // The sanitizers' own memory is not the program's.
      if (!sanitized) {
        EXPECT_LE(peak, bytes / 1024 + s.beyond);
      }
      EXPECT_TRUE(samefiles("out.txt", "unbounded.txt"));
    }
  }
}

TEST_F(Cli, ExplainSaysWhatTheJoinDid) {
  const std::string chain =
      "j(a,b,c)\na(x int, k int)\n1,1\n2,5\n\nb(k int, y char(3))\n1,a\n1,b\n3,c\n\nc(z "
      "int)\n7\n8\n\n";
  const std::string merging =
      "j(a,b)\na(k int, v char(2))\n1,x\n2,y\n2,y\n\nb(k int, w int)\n1,5\n1,6\n3,7\n\n";
  const std::string e = "natjoin: explain: ";
  struct explaincase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string err;
  };
  const explaincase cases[] = {
      {"the example in memory",
       read(NATJOIN_SOURCE_DIR "/examples/emp_dept.txt"),
       {},
       e + "table emp: 4 rows read, 3 distinct\n" + e + "table dept: 3 rows read, 3 distinct\n" +
           e + "result before writing: 3 rows\n" + e + "order: emp, dept\n" + e +
           "step 1: emp: 3 rows\n" + e + "step 2: dept joined on dno int: 3 rows\n" + e +
           "strategy: in memory: every table is held in memory\n" + e +
           "temporary files: 0 bytes\n" + e + "table emp: 0 of 3 distinct rows in no result row\n" +
           e + "table dept: 1 of 3 distinct rows in no result row: 30,'Ops'\n" + e +
           "result: 3 rows\n"},
      {"groups in a product, in memory",
       chain,
       {},
       e + "table a: 2 rows read, 2 distinct\n" + e + "table b: 3 rows read, 3 distinct\n" + e +
           "table c: 2 rows read, 2 distinct\n" + e + "result before writing: 4 rows\n" + e +
           "group 1: a, b\n" + e + "group 1, step 1: a: 2 rows\n" + e +
           "group 1, step 2: b joined on k int: 2 rows\n" + e + "group 2: c\n" + e +
           "group 2, step 1: c: 2 rows\n" + e + "product of 2 groups: 2 x 2 = 4 rows\n" + e +
           "strategy: in memory: every table is held in memory\n" + e +
           "temporary files: 0 bytes\n" + e +
           "table a: 1 of 2 distinct rows in no result row: 2,5\n" + e +
           "table b: 1 of 3 distinct rows in no result row: 3,'c'\n" + e +
           "table c: 0 of 2 distinct rows in no result row\n" + e + "result: 4 rows\n"},
      {"a smaller table joined first",
       "j(a,b,c)\na(k int)\n1\n2\n\nb(k int, v int)\n1,1\n1,2\n2,3\n\nc(k int)\n1\n\n",
       {},
       e + "table a: 2 rows read, 2 distinct\n" + e + "table b: 3 rows read, 3 distinct\n" + e +
           "table c: 1 row read, 1 distinct\n" + e + "result before writing: 2 rows\n" + e +
           "order differs from the input's: each group begins with its first table, and each step "
           "joins the table with the fewest distinct rows of those linked to the tables joined so "
           "far\n" +
           e + "order: a, c, b\n" + e + "step 1: a: 2 rows\n" + e +
           "step 2: c joined on k int: 1 row\n" + e + "step 3: b joined on k int: 2 rows\n" + e +
           "strategy: in memory: every table is held in memory\n" + e +
           "temporary files: 0 bytes\n" + e +
           "table a: 1 of 2 distinct rows in no result row: 2\n" + e +
           "table b: 1 of 3 distinct rows in no result row: 2,3\n" + e +
           "table c: 0 of 1 distinct rows in no result row\n" + e + "result: 2 rows\n"},
      {"in parts",
       chain,
       {"-S", "1b", "--parallel=1"},
       e + "table a: 2 rows read, 2 distinct\n" + e + "table b: 3 rows read, 3 distinct\n" + e +
           "table c: 2 rows read, 2 distinct\n" + e + "result before writing: at most 4 rows\n" +
           e + "group 1: a, b\n" + e + "group 1, step 1: a: 2 rows\n" + e +
           "group 1, step 2: b joined on k int: 2 rows\n" + e + "group 2: c\n" + e +
           "group 2, step 1: c: 2 rows\n" + e + "product of 2 groups: 2 x 2 = 4 rows\n" + e +
           "strategy: in parts: tables spilled, and they do not all begin with the columns they "
           "join on\n" +
           e + "temporary files: 92 bytes, estimated before reading at " +
           std::to_string(2 * chain.size()) + " bytes\n" + e +
           "table a: 1 of 2 distinct rows in no result row: 2,5\n" + e +
           "table b: 1 of 3 distinct rows in no result row: 3,'c'\n" + e +
           "table c: 0 of 2 distinct rows in no result row\n" + e + "result: 4 rows\n"},
      {"by merging",
       merging,
       {"-S", "1b", "--parallel=1"},
       e + "table a: 3 rows read, 2 distinct\n" + e + "table b: 3 rows read, 3 distinct\n" + e +
           "result before writing: 2 rows\n" + e + "order: a, b\n" + e + "step 1: a: 2 rows\n" + e +
           "step 2: b joined on k int: 2 rows\n" + e +
           "strategy: by merging: tables spilled, and all begin with the columns they join on\n" +
           e + "temporary files: 40 bytes, estimated before reading at " +
           std::to_string(2 * merging.size()) + " bytes\n" + e +
           "table a: 1 of 2 distinct rows in no result row: 2,'y'\n" + e +
           "table b: 1 of 3 distinct rows in no result row: 3,7\n" + e + "result: 2 rows\n"},
  };
  for (const explaincase& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.txt", "plain.txt"});
    ASSERT_EQ(run(args).status, 0);
    args.insert(args.begin(), "--explain");
    args.back() = "explained.txt";
    const outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sametext(r.err, c.err));
    EXPECT_EQ(read("explained.txt"), read("plain.txt"));
  }
}

TEST_F(Cli, ExplainShowsTemporaryBytesInAShortFormToo) {
  std::string input = "j(a)\na(k int, v char(40))\n";
  for (int i = 0; i < 300; ++i)
    input += std::to_string(i) + ", '" + std::string(40, static_cast<char>('a' + i % 26)) + "'\n";
  write("in.txt", input);
  const outcome r = run({"--explain", "-S", "1b", "in.txt", "out.txt"});
  ASSERT_EQ(r.status, 0);
  const std::string line = "natjoin: explain: temporary files: ";
  const size_t at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::istringstream facts(r.err.substr(at + line.size()));
  uint64_t n;
  std::string unit, shortform;
  facts >> n >> unit >> shortform;
  EXPECT_GT(n, 10'000u);
  EXPECT_EQ(unit, "bytes");
  char tenths[32];
  std::snprintf(tenths, sizeof tenths, "(%.1f", static_cast<double>(n) / 1024);
  EXPECT_EQ(shortform, tenths);
  std::string kib;
  facts >> kib;
  EXPECT_EQ(kib, "KiB),");
  // The input passes the budget: its temporary files were estimated at
  // twice its bytes before it was read.
  std::string estimated;
  std::getline(facts, estimated);
  EXPECT_EQ(estimated.substr(0, estimated.find(" (")),
            " estimated before reading at " + std::to_string(2 * input.size()) + " bytes");
}

}  // namespace

namespace {

TEST_F(Cli, AJoinInPartsTakesAFewDescriptorsAndTheHardLimitAllowsThem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks fail without descriptors to spare";
#endif
  // Two tables joined on their second column, spilled at every row: the
  // join in parts writes hundreds of temporary files.
  std::string input = "j(a, b)\na(v int, k int)\n";
  for (int i = 0; i < 3000; ++i) input += std::to_string(i) + ", " + std::to_string(i % 997) + "\n";
  input += "\nb(w int, k int)\n";
  for (int i = 0; i < 3000; ++i) input += std::to_string(i) + ", " + std::to_string(i % 991) + "\n";
  write("in.txt", input);
  ASSERT_EQ(run({"in.txt", "whole.txt"}).status, 0);
  // The limits are set by prlimit: the shell takes descriptors from the
  // tenth on to open natjoin's streams.
  struct limitcase {
    std::string what, limit;
  };
  const limitcase fits[] = {
      {"eight descriptors", "8"},
      // Five are too few (below), but the soft limit is raised to the hard.
      {"a soft limit of five", "5:64"},
  };
  for (const limitcase& c : fits) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "out.txt");
    launcher = "prlimit --nofile=" + c.limit;
    const outcome r = run({"-S", "16K", "in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samefiles("out.txt", "whole.txt"));
  }
  // Where the hard limit is too low all the same, the message says what
  // to do, and the report is not written.
  launcher = "prlimit --nofile=5";
  const outcome r = run({"-S", "16K", "in.txt", "short.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Too many open files (raise the limit of open files with ulimit -n)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "short.txt"));
}

}  // namespace
