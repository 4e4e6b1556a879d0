// The command line, the terminal and the messages of the real program.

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

// Refused command lines are reported with this text at the end. The cases compare errors whole, so
// a change to the program's usage line has to be made here too.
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
  // Some cases below name b.txt where an output could stand. Its text is compared after the loop,
  // to show that a refused command line left it alone.
  write("b.txt", "keep");
  struct argcase {
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output starts with
    std::string err;
  };
  const std::string helpstart = "usage: natjoin [OPTION]... INPUT [OUTPUT]\n";
  // Status 2 is a refused command line, 1 a run that failed: after `--`, the word --help names a
  // file that does not exist, so that case gives 1. Long options may be cut short, as --he and --v
  // are. Thread counts too large for an integer type are accepted, while 0 is refused.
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
    // If the output is shorter than c.out, substr gives all of it and the comparison fails. An
    // empty c.out would match whatever was printed, so that case has its own check below.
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
  // The second command has `--` between the names. Its input is written ./-in.txt because, before
  // the `--`, a word that begins with a dash would be taken for options.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-in.txt", "-out.txt"}, {"./-in.txt", "--", "-out.txt"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Otherwise the second round could pass on the report that the first one wrote.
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
  // Writes to /dev/full fail with ENOSPC. A text this short may wait in a stream's buffer, so the
  // error can come as late as the last flush and still has to turn the status into 1.
  const outcome r = run({"--help"}, "true", "/dev/null", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: standard output: No space left on device\n");
}

TEST_F(Cli, OneEndOfFileEndsInputFromATerminal) {
  int terminal;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit skips the exit handlers and unflushed buffers that the child has copied from the test
    // process. The codes 126 and 127 keep a failed start from passing as a good run.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(NATJOIN_BINARY, NATJOIN_BINARY, "-", "out.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  // At a line start, Ctrl-D makes a single read return 0 bytes, and a later read waits for typing
  // again. A program that needed a second end of file would hang until finish() kills it after 10
  // seconds.
  const std::string typed = std::string(goodinput) + "\x04";  // Ctrl-D at a line start
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const int status = finish(pid, 10);
  close(terminal);
  // finish() gives the raw wait status, which is 0 for an exit with code 0 but not for a death by
  // signal.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read("out.txt"), goodreport);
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
    // A pipe lets the test decide when the run gets its input, while output and errors stay on the
    // terminal.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int terminal;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0 || dup2(input[0], STDIN_FILENO) < 0) _exit(126);
      // If the child kept its copy of the writing end, its input would not end when the parent
      // closes the other copy.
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
      // The pipe is still open and empty here, so it is the signal that ends the run, not the end
      // of its input.
      kill(pid, SIGINT);
    } else {
      ASSERT_EQ(::write(input[1], goodinput, sizeof goodinput - 1),
                static_cast<ssize_t>(sizeof goodinput - 1));
    }
    close(input[1]);
    const int status = finish(pid, 10);
    std::string shown;
    char buf[4096];
    // With the child gone, the terminal hands over the bytes it still holds, and then a read
    // returns 0 or an error, which ends the loop. This relies on the output being small enough to
    // wait there until finish() returns.
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
    close(terminal);
    if (c.interrupted) {
      // The run has to die of SIGINT itself, as a shell expects, and not exit with a code of its
      // own.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_FALSE(fs::exists(dir / "out.txt"));
    } else {
      EXPECT_EQ(status, 0);
      if (c.args.back() == std::string("out.txt")) {
        EXPECT_EQ(read("out.txt"), goodreport);
      }
    }
    if (c.shown) {
      // A carriage return goes back to the line's start and ESC [ K clears to its end. These four
      // bytes have to come last, even where the report goes to the same terminal.
      EXPECT_EQ(shown.rfind("\rnatjoin: reading\x1b[K", 0), 0u) << shown;
      EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
    } else {
      // The report itself is on the terminal in these cases, so the check is for the program's
      // name and not for empty output.
      EXPECT_EQ(shown.find("natjoin:"), std::string::npos) << shown;
    }
  }
}

TEST_F(Cli, MessagesShowWhatTheyNameSafely) {
  struct messagecase {
    const char* name;
    std::string input;
    std::string err;  // after "natjoin: in.txt:"
  };
  // In the first case \xff and the control bytes come out as \x escapes, while the two bytes of a
  // valid UTF-8 letter pass unchanged, and the name is put in quotes. The name of 50 letters is
  // cut to 40 and three dots.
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

}  // namespace
