// Big and hostile inputs, budgets, results past what a file holds, and
// limits on open files: the real program gives its report or one error line.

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

// A path of tables, each row of a table joining one row of the next,
// joined a step at a time under small budgets: each step's result so far,
// no larger than the result, goes to temporary files once, besides the
// tables as they spill.
TEST_F(Cli, APathOfTablesWritesEachResultSoFarOnce) {
  const int tables = 8, rows = 3000;
  std::string input = "h(";
  for (int i = 0; i < tables; ++i) input += (i > 0 ? "," : "") + ("t" + std::to_string(i));
  input += ")\n";
  for (int i = 0; i < tables; ++i) {
    const std::string k = "k" + std::to_string(i), next = "k" + std::to_string(i + 1);
    input += "t" + std::to_string(i) + "(" + k + " int, " + next + " int, v" + std::to_string(i) +
             " int)\n";
    for (int r = 0; r < rows; ++r)
      input += std::to_string(r) + ", " + std::to_string((r * 7 + i) % rows) + ", " +
               std::to_string(r * 31 % 1000) + "\n";
    input += "\n";
  }
  write("in.txt", input);
  ASSERT_EQ(run({"--result-only", "in.txt", "result.txt"}).status, 0);
  const uint64_t result = fs::file_size(dir / "result.txt");
  for (const char* budget : {"64K", "256K"}) {
    SCOPED_TRACE(budget);
    const outcome r = run({"--explain", "-S", budget, "in.txt", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "natjoin: explain: temporary files: ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    const uint64_t written = std::stoull(r.err.substr(at + line.size()));
    EXPECT_GT(written, 0u);
    EXPECT_LE(written, 2 * input.size() + (tables - 1) * result);
  }
}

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
