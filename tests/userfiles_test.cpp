// The report, the inputs and the temporary files the real program leaves
// as they were or whole, however a run ends.

#include <fcntl.h>
#include <gtest/gtest.h>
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

}  // namespace
