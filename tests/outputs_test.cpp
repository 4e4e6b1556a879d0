// The files a run writes: never one file twice, never an input, all of
// them replaced together or none, and standard output by any of its names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clifixture.h"

namespace {

// Joined on x, the tables share only the row 1, so the report's result holds 1 and the row 2 of
// table a is left over. The header's blank is dropped in the report: "j(a, b)" comes back as
// "j(a,b)".
const char input[] = "j(a, b)\na(x int)\n1\n2\n\nb(x int)\n1\n";
const char report[] = "j(a,b)\n\na(x int)\n1\n2\n\nb(x int)\n1\n\nresult(x int)\n1\n\n";
// Table b has no row left over, yet its schema line is still written, with an empty block under
// it.
const char unmatchedrows[] = "a(x int)\n2\n\nb(x int)\n\n";

TEST_F(Cli, EveryNameOfOneFileIsRefusedBeforeAnyInputIsRead) {
  fs::create_directory(dir / "sub");
  struct clash {
    std::vector<std::string> args;
  };
  const std::string absolute = (dir / "out.txt").string();
  // Where a case names no output, the report goes to standard output, and that is what --unmatched
  // clashes with.
  const clash cases[] = {
      {{"--unmatched=./out.txt", "out.txt"}},
      {{"--unmatched=" + absolute, "out.txt"}},
      {{"--unmatched=sub/../out.txt", "out.txt"}},
      {{"--unmatched=link.txt", "out.txt"}},
      {{"--unmatched=hard.txt", "out.txt"}},
      {{"--unmatched=new.txt", "./sub/../new.txt"}},
      {{"--unmatched=dangling.txt", "sub/new.txt"}},
      {{"--unmatched=/dev/stdout"}},
      {{"--unmatched=/dev/fd/1", "-"}},
      {{"--unmatched=-", "/dev/stdout"}},
      {{"--unmatched=stdout.txt"}},
  };
  for (const bool exists : {true, false})
    for (const clash& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (exists ? "" : ", out.txt new"));
      // A hard link needs an existing file, so this name has no counterpart while out.txt is still
      // to be made.
      if (!exists && c.args[0] == "--unmatched=hard.txt") continue;
      fs::remove(dir / "out.txt");
      fs::remove(dir / "hard.txt");
      fs::remove(dir / "link.txt");
      fs::remove(dir / "dangling.txt");
      if (exists) {
        write("out.txt", "old");
        fs::create_hard_link(dir / "out.txt", dir / "hard.txt");
      }
      // Both links are relative to dir. Without out.txt, link.txt dangles too, so two names must
      // be matched though neither leads to a file yet.
      fs::create_symlink("out.txt", dir / "link.txt");
      fs::create_symlink("sub/new.txt", dir / "dangling.txt");
      // The input does not exist: a run that got as far as reading it
      // would say so.
      std::vector<std::string> args{"missing.txt"};
      // The case's arguments go in after the input, then the option is swapped to the front:
      // missing.txt, --unmatched=X, out.txt becomes --unmatched=X, missing.txt, out.txt.
      args.insert(args.begin() + 1, c.args.begin(), c.args.end());
      if (args.size() > 1 && args[1].rfind("--", 0) == 0) std::swap(args[0], args[1]);
      const outcome r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(") are the same file (usage"), std::string::npos) << r.err;
      if (exists) {
        EXPECT_EQ(read("out.txt"), "old");
      }
      // The refusal must come before any output is created, also through the dangling link.
      EXPECT_FALSE(fs::exists(dir / "sub/new.txt"));
    }
  // Writing /dev/null twice harms nothing.
  write("in.txt", input);
  EXPECT_EQ(run({"--unmatched=/dev/null", "in.txt", "/dev/null"}).status, 0);
}

TEST_F(Cli, AnEmptyNameIsRefusedWhereverItIsGiven) {
  write("in.txt", input);
  const std::vector<std::string> cases[] = {
      {"--unmatched=", "in.txt", "out.txt"}, {"-o", "", "in.txt"}, {"in.txt", ""}, {""}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("natjoin: an empty name is no file ("), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST_F(Cli, AFailureWritingAnyOutputLeavesEveryOneAsItWas) {
  write("in.txt", input);
  for (const char* size : {"", "1b"})
    for (const char* to : {"out.txt", "-"}) {
      SCOPED_TRACE(std::string(to) + (*size ? ", -S 1b" : ""));
      write("out.txt", "old");
      std::vector<std::string> args{"--unmatched=/dev/full", "in.txt", to};
      // An empty size stands for a run without -S.
      if (*size) args.insert(args.begin(), {"-S", size});
      const outcome r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "natjoin: /dev/full: No space left on device\n");
      EXPECT_EQ(read("out.txt"), "old");
      // With "-" the report itself could have been written, but it must be held back once the
      // other output fails.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  // The report that fails keeps the file of unmatched rows as it was too.
  write("u.txt", "old");
  // The roles are swapped here: now the report goes to the full device.
  const outcome r = run({"--unmatched=u.txt", "in.txt", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read("u.txt"), "old");
  // And a run that succeeds writes both, the report in place too.
  EXPECT_EQ(run({"--unmatched=u.txt", "in.txt"}).out, report);
  EXPECT_EQ(read("u.txt"), unmatchedrows);
}

TEST_F(Cli, StandardOutputByAnyNameIsWrittenThroughIt) {
  write("in.txt", input);
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "log.txt"})
    for (const char* unmatched : {"", "--unmatched=u.txt"}) {
      SCOPED_TRACE(std::string(name) + " " + unmatched);
      write("log.txt", "before\n");
      // The parentheses give natjoin and echo one standard output, opened once for appending. Were
      // log.txt truncated or replaced under its name, "before" or "after" would be missing from
      // it.
      const std::string command = "cd '" + dir.string() + "' && ('" NATJOIN_BINARY "' " +
                                  unmatched + " in.txt " + name + "; echo after) >> log.txt";
      // The status is that of echo, so a failing natjoin shows only in the contents of log.txt.
      ASSERT_EQ(std::system(command.c_str()), 0);
      EXPECT_EQ(read("log.txt"), std::string("before\n") + report + "after\n");
    }
  EXPECT_EQ(read("u.txt"), unmatchedrows);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
