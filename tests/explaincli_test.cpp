// What --explain tells of the real program's runs.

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
#include <functional>
#include <regex>
#include <sstream>

#include "clifixture.h"
#include "testutil.h"

namespace {

// Runs each input twice, without and with --explain, and compares the whole text on standard error
// with the expected one. A change to the wording, order or count of a fact therefore has to be
// made here too.
TEST_F(Cli, ExplainSaysWhatTheJoinDid) {
  // Tables a and b share k, and c shares no column, so the chain falls into two groups. Only k = 1
  // is in both a and b: one row of a meets two of b, and the two rows of c double that to 4. Rows
  // 2,5 of a and 3,'c' of b are left over.
  const std::string chain =
      "j(a,b,c)\na(x int, k int)\n1,1\n2,5\n\nb(k int, y char(3))\n1,a\n1,b\n3,c\n\nc(z "
      "int)\n7\n8\n\n";
  // Both tables begin with k, the column they join on, which is what the merging strategy asks
  // for. The repeated 2,y makes the rows read (3) differ from the distinct ones (2).
  const std::string merging =
      "j(a,b)\na(k int, v char(2))\n1,x\n2,y\n2,y\n\nb(k int, w int)\n1,5\n1,6\n3,7\n\n";
  const std::string e = "natjoin: explain: ";
  // One run: its input, the options put before the file names, and the full text expected on
  // standard error.
  struct explaincase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string err;
  };
  // The chain input comes up twice, in memory and within one byte. Its facts about steps and
  // unmatched rows stay the same, while the result's size beforehand turns from exactly 4 into at
  // most 4. In the reordered case b and c both link to a by k, and c goes first with 1 distinct
  // row against b's 3. The spilling cases run on one thread, and their text names exact byte
  // counts.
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
           e + "parts: split into 26 parts by k, each part split again as it needs\n" + e +
           "temporary files: 92 bytes, estimated before reading at " +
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
    // Options go before the two file names, and the output name must stay last, since it is
    // replaced through args.back() below.
    args.insert(args.end(), {"in.txt", "plain.txt"});
    ASSERT_EQ(run(args).status, 0);
    args.insert(args.begin(), "--explain");
    // The second run writes to a file of its own, so that the plain report is still there to
    // compare with.
    args.back() = "explained.txt";
    const outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    // The facts go to standard error alone; standard output stays empty when the report is written
    // to a file.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sametext(r.err, c.err));
    // Explaining must not change the report, whichever strategy the case takes.
    EXPECT_EQ(read("explained.txt"), read("plain.txt"));
  }
}

// Reads the temporary files' line piece by piece, as its byte count is not fixed here: the short
// form is worked out again from the count that was printed.
TEST_F(Cli, ExplainShowsTemporaryBytesInAShortFormToo) {
  std::string input = "j(a)\na(k int, v char(40))\n";
  // Each row has its own k, so none falls away as a duplicate. A line is 45 characters and the
  // digits of i, which makes 14,316 bytes with the two header lines.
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
  // Extraction stops at white space, so the short form comes in two pieces: "(" with the number,
  // then the unit with the closing bracket and comma.
  facts >> n >> unit >> shortform;
  EXPECT_GT(n, 10'000u);
  EXPECT_EQ(unit, "bytes");
  char tenths[32];
  // One decimal of the count divided by 1024: 15,360 bytes would give "(15.0". The buffer has room
  // for the largest 64-bit count.
  std::snprintf(tenths, sizeof tenths, "(%.1f", static_cast<double>(n) / 1024);
  EXPECT_EQ(shortform, tenths);
  std::string kib;
  facts >> kib;
  EXPECT_EQ(kib, "KiB),");
  // The input passes the budget: its temporary files were estimated at
  // twice its bytes before it was read.
  std::string estimated;
  // What is left of the line starts with the space after the comma, hence the leading space in the
  // expected text. The estimate has a short form of its own, cut off at " (".
  std::getline(facts, estimated);
  EXPECT_EQ(estimated.substr(0, estimated.find(" (")),
            " estimated before reading at " + std::to_string(2 * input.size()) + " bytes");

  // Within a budget a byte larger, its table, larger in memory than as
  // text, spills all the same: estimated as the first temporary file was
  // made.
  const outcome within =
      run({"--explain", "-S", std::to_string(input.size() + 1) + "b", "in.txt", "out.txt"});
  ASSERT_EQ(within.status, 0);
  // The estimate is again twice the input's bytes, and only the words on when it was made differ.
  // Starting the match at "KiB)," ties it to the end of the total's short form.
  EXPECT_NE(within.err.find("KiB), estimated at the first spill at " +
                            std::to_string(2 * input.size()) + " bytes ("),
            std::string::npos)
      << within.err;
}

// A join in parts whose result is far larger than its input: once some of
// its parts are joined, the room the rest of its result takes in the
// temporary files is judged by theirs, near the result's own size. A
// result no larger than what the parts' files give back is not told.
TEST_F(Cli, ExplainTellsTheRoomAJoinsResultWasExpectedToTake) {
  // Each k from 0 to 149 has 20 rows in both tables when offset is 0, so the result has 150 x 20 x
  // 20 = 60,000 rows. With 1000, only the 30 rows of b whose i is a multiple of 100 keep a k that
  // a has, which leaves 30 x 20 = 600. The multipliers share no factor with the moduli, so the
  // values of v and of w do not repeat and no row is a duplicate.
  const auto tables = [](int offset) {
    std::string text = "j(a, b)\na(v int, k int)\n";
    for (int i = 0; i < 3000; ++i)
      text += std::to_string(i * 7919 % 100003) + ", " + std::to_string(i % 150) + "\n";
    text += "\nb(w int, k int)\n";
    for (int i = 0; i < 3000; ++i)
      text += std::to_string(i * 104729 % 100019) + ", " +
              std::to_string(i % 150 + (i % 100 == 0 ? 0 : offset)) + "\n";
    return text;
  };
  const std::string said = ", and the result's at ";
  write("in.txt", tables(0));
  const outcome large = run({"--explain", "-S", "16K", "in.txt", "out.txt"});
  ASSERT_EQ(large.status, 0);
  const size_t at = large.err.find(said);
  ASSERT_NE(at, std::string::npos) << large.err;
  // std::stoull stops at the first character that is no digit, so the words after the number do no
  // harm.
  const uint64_t expected = std::stoull(large.err.substr(at + said.size()));
  const std::string report = read("out.txt");
  // The result's own size runs from the line break before its header to the end of the report.
  const uint64_t result = report.size() - report.find("\nresult(");
  // An estimate is only held to a range, from a quarter of the real size to twice it.
  EXPECT_GT(expected, result / 4);
  EXPECT_LT(expected, 2 * result);

  write("in.txt", tables(1000));
  const outcome small = run({"--explain", "-S", "16K", "in.txt", "out.txt"});
  ASSERT_EQ(small.status, 0);
  // Without this check the missing phrase below would prove nothing, as another strategy might
  // leave it out as well.
  EXPECT_NE(small.err.find("strategy: in parts"), std::string::npos) << small.err;
  EXPECT_EQ(small.err.find(said), std::string::npos) << small.err;
}

// The line of a join in parts that says how it was split, and whether
// joins of parts were halved: by the class of k, with the table outside it
// held whole; halved where a frequent k makes parts of many joined rows.
TEST_F(Cli, ExplainSaysHowAJoinInPartsWasSplit) {
  // Writes one table: its header, n rows made by the callback from their index, and the blank line
  // that ends it.
  const auto rows = [](const std::string& schema, int n,
                       const std::function<std::string(int)>& row) {
    std::string text = schema + "\n";
    for (int i = 0; i < n; ++i) text += row(i) + "\n";
    return text + "\n";
  };
  // Each k below 500 has 40 rows in a. The 50 keys of b are multiples of 7 up to 343, so each
  // meets 40 rows and the join has just 2,000.
  const std::string spread =
      rows("a(v int, k int)", 20000,
           [](int i) {
             return std::to_string(i * 7919 % 100003) + ", " + std::to_string(i % 500);
           }) +
      rows("b(k int, w char(4))", 50, [](int i) { return std::to_string(i * 7) + ", 'w'"; });
  // The 20,000 rows of b come down to 1,500 distinct ones, 3 for each k. With 40 rows of a for
  // each k, that is 120 joined rows a key and 60,000 in all. Table c has no k, only x, and its 7
  // rows match every x of a.
  const std::string frequent =
      rows("a(v int, k int, x int)", 20000,
           [](int i) {
             return std::to_string(i * 7919 % 100003) + ", " + std::to_string(i % 500) + ", " +
                    std::to_string(i % 7);
           }) +
      rows("b(k int, w char(4))", 20000,
           [](int i) { return std::to_string(i % 500) + ", 'w" + std::to_string(i % 3) + "'"; }) +
      rows("c(x int)", 7, [](int i) { return std::to_string(i); });
  struct splitcase {
    const char* name;
    std::string input;
    // A regular expression, as the numbers of parts and of halved joins are left open.
    const char* line;
  };
  const splitcase cases[] = {
      {"every table split", "h(a,b)\n" + spread, "parts: split into [0-9]+ parts by k"},
      {"one held whole", "h(a,b,c)\n" + frequent,
       "parts: split into [0-9]+ parts by k, c held whole; [0-9]+ joins? of parts halved, their "
       "joined rows past their share"},
  };
  for (const splitcase& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.txt", c.input);
    const outcome r = run({"--explain", "-S", "256K", "--parallel=1", "in.txt", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The line breaks at both ends make the pattern cover the whole line. The first case thus also
    // fails if the line goes on to name a table held whole or joins halved.
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex(std::string("\nnatjoin: explain: ") + c.line + "\n")))
        << r.err;
    // Beside the join in memory, the report is the same.
    EXPECT_EQ(run({"in.txt", "plain.txt"}).status, 0);
    // A run without a budget option gives the report to compare with, so splitting and halving
    // must neither lose, repeat nor reorder rows.
    EXPECT_EQ(read("out.txt"), read("plain.txt"));
  }
}

}  // namespace
