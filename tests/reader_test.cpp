/*
 * Feeds small texts to the reader and compares what comes out: the echoed header and tables, the
 * warnings with their line numbers, or the error that stops the reading. Most tests walk a list of
 * named cases through one of the helpers echo(), warnings() and readon(), each of which reads its
 * text anew from a string stream. Two tests use random text instead, one checked against a plain
 * splitter written in the test, the other against a run on one thread. One test calls the reading
 * steps singly, in the order header, schema line, rows, since each goes on where the one before
 * left the stream. The last checks the test for integers that is applied to values.
 */
#include "read/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/parallel.h"
#include "read/valuenotes.h"
#include "report/report.h"
#include "testutil.h"

namespace {

// The header echo and the blocks of every table read from `text`.
std::string echo(const std::string& text) {
  // The blocks show rows in sorted order, not in input order: the rows 2 and 1 come out as 1 and
  // 2. Expected texts have to be written that way.
  std::istringstream in(text);
  inputdata data = readinput(in);
  std::string out = data.header;
  for (table& t : data.tables) out += block(t);
  return out;
}

// The expected text is the header, an empty line, then each table's schema line and rows, closed
// by one more empty line.
struct echocase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Reader, EchoesHeaderAndTables) {
  // The number of tables is the number of commas in the header plus one, whatever the names: "x()"
  // announces one, "j(a,,b)" three. Rows sort by their bytes, so +7 comes before -7, then 007,
  // then 7, and an empty row comes first. Values of char columns are echoed in quotes, and a width
  // that is missing, zero or negative turns the column into int.
  const echocase cases[] = {
      {"header without names announces one table", "x()\nt(v int)\n1\n", "x()\n\nt(v int)\n1\n\n"},
      {"two commas announce three tables", "j(a,,b)\na(v int)\n1\n\nb(v int)\n2\n\nc(v int)\n3\n",
       "j(a,,b)\n\na(v int)\n1\n\nb(v int)\n2\n\nc(v int)\n3\n\n"},
      {"tables beyond the announced count are not read", "j(a)\na(v int)\n1\n\nb(v int)\n2\n",
       "j(a)\n\na(v int)\n1\n\n"},
      {"header whitespace is dropped, line feeds included",
       " join ( a ,\n\t b )\na(v int)\n1\n\nb(v int)\n2\n",
       "join(a,b)\n\na(v int)\n1\n\nb(v int)\n2\n\n"},
      {"text after the header's parenthesis starts the first name", "j(a) x\nt(v int)\n",
       "j(a)\n\nxt(v int)\n\n"},
      {"empty lines before a schema line are passed over",
       "j(a,b)\n\n\na(v int)\n1\n\n\n\nb(v int)\n2\n", "j(a,b)\n\na(v int)\n1\n\nb(v int)\n2\n\n"},
      {"values split at quotes, commas and blanks", "j(t)\nt(a int)\n3, 'Van Dyke', x,,y\n",
       "j(t)\n\nt(a int)\n3,Van,Dyke,x,y\n\n"},
      {"quoted empty value gives no value", "j(t)\nt(a int, b char(1))\n1,''\n1,'',2\n",
       "j(t)\n\nt(a int, b char(1))\n1\n1,'2'\n\n"},
      {"empty line right after the schema is an empty row", "j(t)\nt(v int)\n\n1\n\nu(w int)\n",
       "j(t)\n\nt(v int)\n\n1\n\n"},
      {"two empty lines after the schema end the block", "j(t,u)\nt(v int)\n\n\nu(w int)\n5\n",
       "j(t,u)\n\nt(v int)\n\n\nu(w int)\n5\n\n"},
      {"a line of blanks is an empty row, not the block's end", "j(t)\nt(v int)\n1\n  \n2\n\n",
       "j(t)\n\nt(v int)\n\n1\n2\n\n"},
      {"last row without line feed", "j(t)\nt(v int)\n2\n1", "j(t)\n\nt(v int)\n1\n2\n\n"},
      {"schema as last line without line feed", "j(t)\nt(v int)", "j(t)\n\nt(v int)\n\n"},
      {"blanks and tabs after the column list", "j(t)\nt(v int) \t \n1\n",
       "j(t)\n\nt(v int)\n1\n\n"},
      {"carriage returns before line feeds are dropped",
       "j(t)\r\nt(v char(2))\r\n1\r\n\r\nu(w int)\r\n", "j(t)\n\nt(v char(2))\n'1'\n\n"},
      {"tab and a lone carriage return are value characters", "j(t)\nt(v int)\na\tb\rc\n",
       "j(t)\n\nt(v int)\na\tb\rc\n\n"},
      {"values keep signs and leading zeros", "j(t)\nt(v int)\n007\n+7\n-7\n7\n",
       "j(t)\n\nt(v int)\n+7\n-7\n007\n7\n\n"},
      {"type codes",
       "j(t)\nt(a integer, b i, c char(), d varchar(5), e char(-3), f x( +7), g c(007))\n",
       "j(t)\n\nt(a int, b int, c int, d char(5), e int, f char(7), g char(7))\n\n"},
      {"widths at the 32-bit limits", "j(t)\nt(a char(2147483647), b char(-2147483648))\n",
       "j(t)\n\nt(a char(2147483647), b int)\n\n"},
      {"width text after the digits is ignored", "j(t)\nt(a char(12abc))\n",
       "j(t)\n\nt(a char(12))\n\n"},
      // After the ")" the reader takes one character, then reads a column
      // from the next one; it once dropped that column's first character.
      {"words after the column list on the same line read as columns", "j(t)\nt(a int) b int)\n",
       "j(t)\n\nt(a int, b int)\n\n"},
      {"a character right after the column list is passed over", "j(t)\nt(a int)xb int)\n",
       "j(t)\n\nt(a int, b int)\n\n"},
      {"a byte-order mark at the start is dropped", "\xEF\xBB\xBFj(t)\nt(v int)\n\xEF\xBB\xBF\n",
       "j(t)\n\nt(v int)\n\xEF\xBB\xBF\n\n"},
  };
  for (const echocase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(echo(c.input), c.expected);
  }
}

struct errorcase {
  const char* name;
  std::string input;
  long line;
  std::string message;
};

TEST(Reader, RejectsInputThatDoesNotHoldTheAnnouncedTables) {
  // This hint closes the messages about rows that ran on too far, since a block ends only at an
  // empty line that follows a row.
  const std::string rowsend =
      " (only an empty line after a row ends a table's rows; a line of blanks, or an empty "
      "line right after the schema line, is a row)";
  const errorcase cases[] = {
      {"empty input", "", 1, "the input is empty"},
      {"no parenthesis", "tables\n", 1,
       "the input holds no '(': it has no header, such as join(a, b), and no tables"},
      {"header not closed", "join(a,\nb\n", 2,
       "the input ends inside the header: no ')' closes its '('"},
      {"header without its ')', run into the first schema line",
       "join(a, b\na(x int)\n1\n\nb(x int)\n1\n\n", 1,
       "the header announces 2 tables, but the input ends after 1; the last read is table 1b, "
       "its rows from line 6; the header's ')' is likely missing: no ')' closes its '(' on "
       "this line"},
      {"header only", "join(a)\n", 1, "the header announces 1 table, but none follows it"},
      {"text without a schema line after the header", "join(a)\n\nabc\n", 3,
       "the header announces 1 table, but none follows it: the text from this line on holds "
       "no '(' of a schema line"},
      {"fewer tables than announced", "j(a,b,c)\na(v int)\n1\n\n\n", 1,
       "the header announces 3 tables, but the input ends after 1; the last read is table a, "
       "its rows from line 3"},
      {"a line of blanks between two tables", "j(a,b)\na(v int)\n1\n \nb(w int)\n2\n", 5,
       "the header announces 2 tables, but the input ends after 1; the last read is table a, its "
       "rows from line 3; line 5 is a row that reads like a schema line" +
           rowsend},
      {"an empty table before another", "j(a,b)\na(v int)\n\nb(w int)\n2\n", 4,
       "the header announces 2 tables, but the input ends after 1; the last read is table a, its "
       "rows from line 3; line 4 is a row that reads like a schema line" +
           rowsend},
      {"the last table's rows run to the end", "j(a,b,c)\na(v int)\n1\n\nb(w int)\n2\n", 6,
       "the header announces 3 tables, but the input ends after 2; the last read is table b, its "
       "rows from line 6, which run to the end of the input" +
           rowsend},
      {"text without a schema line after a table", "j(a,b)\na(v int)\n1\n\nxyz\n", 5,
       "the header announces 2 tables, but the input ends after 1; the last read is table a, its "
       "rows from line 3; the text from line 5 on holds no '(' of a schema line" +
           rowsend},
      {"missing header", "a(v int, w char(2))\n1, x\n\nb(w char(2))\nx\n", 5,
       "the header announces 2 tables, but the input ends after 1; the last read is table "
       "')1,xb', its rows from line 5, which run to the end of the input" +
           rowsend + "; the first line reads like a schema line: is the header missing?"},
      {"schema line cut off", "j(a)\nt(v int, w", 2,
       "schema line of table t: column w: no ')' before the input ends"},
      {"line feed inside the column list", "j(a)\nt(v int\n1\n", 2,
       "schema line of table t: after column v: no ')' before the line ends"},
      {"column name runs to the line end", "j(a)\nt(v)\n", 2,
       "schema line of table t: column v: ')' where a blank and its type were expected"},
      {"two blanks before a type", "j(a)\nt(v  int)\n1\n", 2,
       "schema line of table t: column v: more than one blank before its type"},
      {"odd text after the column list", "j(a)\nt(v int) x\n", 2,
       "schema line of table t: 'x' after ')'"},
      {"width beyond 32 bits", "j(a)\n\nt(v char(2147483648))\n", 3,
       "width '2147483648' of column v in table t does not fit a 32-bit integer"},
      {"negative width beyond 32 bits", "j(a)\nt(v char(-2147483649))\n", 2,
       "width '-2147483649' of column v in table t does not fit a 32-bit integer"},
      {"names in messages are cut short, quoted and their odd bytes escaped",
       "j(a)\n" + std::string(39, 'n') + "\x01" + std::string(10, 'n') + "(v int", 2,
       "schema line of table '" + std::string(39, 'n') +
           "\\x01...': after column v: no ')' before the input ends"},
  };
  for (const errorcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    // Only an inputerror is caught. Reading without an error fails the case explicitly, and an
    // exception of another type leaves the test body, which the framework reports as a failure.
    try {
      readinput(in);
      ADD_FAILURE() << "no error";
    } catch (const inputerror& e) {
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The warnings of reading `text`, one "LINE: message" line each.
std::string warnings(const std::string& text) {
  // The warnings are kept in the order the reader gives them, which is not always the order of
  // their lines, so the tests pin that order as well.
  std::istringstream in(text);
  std::string lines;
  // The range is a member of a temporary; binding to it keeps the whole result alive until the
  // loop ends.
  for (const warning& w : readinput(in).warnings)
    lines += std::to_string(w.line) + ": " + w.message + "\n";
  return lines;
}

// Each case pins the echo beside the warnings: a warning tells how the text was read, but the
// tables are still returned.
TEST(Reader, WarnsOfWhatIsNotOfTheAcceptedForm) {
  // The middle of the schema line messages: the table's name goes before it and the schema as it
  // was understood after it.
  const std::string form = " is not of the form name(column type, ...): read as ";
  struct malformedcase {
    const char* name;
    std::string input;
    std::string echo;  // as it always was
    std::string warnings;
  };
  const malformedcase cases[] = {
      {"type words in capitals", "h(t)\nemp(eno INT, ename CHAR(10), dno int)\n",
       "h(t)\n\nemp(eno char(10), dno int)\n\n",
       "2: schema line of table emp" + form + "emp(eno char(10), dno int)\n"},
      {"two blanks before a type", "h(t)\nt(a  int, b char(4))\n", "h(t)\n\nt(a char(4))\n\n",
       "2: schema line of table t" + form + "t(a char(4))\n"},
      {"a blank before a comma", "h(t)\nt(a int ,b int)\n", "h(t)\n\nt(a int, ,b int)\n\n",
       "2: schema line of table t" + form + "t(a int, ',b' int)\n"},
      {"a type without a width", "h(t)\nt(a float, b char(3))\n", "h(t)\n\nt(a char(3))\n\n",
       "2: schema line of table t" + form + "t(a char(3))\n"},
      {"a width with a sign", "h(t)\nt(a char(+3))\n", "h(t)\n\nt(a char(3))\n\n",
       "2: schema line of table t" + form + "t(a char(3))\n"},
      {"a blank in the table name", "h(t)\nmy t(a int)\n", "h(t)\n\nmyt(a int)\n\n",
       "2: schema line of table myt" + form + "myt(a int)\n"},
      {"a table name over two lines", "h(t)\nmy\nt(a int)\n", "h(t)\n\nmyt(a int)\n\n",
       "3: schema line of table myt" + form + "myt(a int)\n"},
      {"a quote in a column name", "h(t)\nt(a'b int)\n", "h(t)\n\nt(a'b int)\n\n",
       "2: schema line of table t" + form + "t('a\\'b' int)\n"},
      {"no table name", "h(t)\n(a int)\n", "h(t)\n\n(a int)\n\n",
       "2: schema line of table ''" + form + "''(a int)\n"},
      {"words after the column list", "h(t)\nt(a int) b int)\n", "h(t)\n\nt(a int, b int)\n\n",
       "2: schema line of table t" + form + "t(a int, b int)\n"},
      {"widths that are not positive numbers", "h(t)\nt(a char(0), b char(), c char(x), d c(-5))\n",
       "h(t)\n\nt(a int, b int, c int, d int)\n\n",
       "2: width '0' of column a in table t is not a positive number: the column is read as int\n"
       "2: width '' of column b in table t is not a positive number: the column is read as int\n"
       "2: width 'x' of column c in table t is not a positive number: the column is read as int\n"
       "2: width '-5' of column d in table t is not a positive number: the column is read as "
       "int\n"},
      {"text after the header", "join(emp, dept) -- two\nemp(a int)\n1\n\ndept(b int)\n2\n",
       "join(emp,dept)\n\n--twoemp(a int)\n1\n\ndept(b int)\n2\n\n",
       "1: text after the header's ')' on its line is read as the start of the name of table "
       "--twoemp\n"},
      {"a table more than announced", "join(emp dept)\nemp(a int)\n1\n\n\n  dept(b int)\n2\n",
       "join(empdept)\n\nemp(a int)\n1\n\n",
       "6: the input goes on after the 1 table the header announces; the rest is not read\n"},
      {"rows of the wrong length, one warning each", "h(t)\nt(a int, b int)\n\n1\n1,2\n1,2,3\n",
       "h(t)\n\nt(a int, b int)\n\n1\n1,2\n1,2,3\n\n",
       "3: row of table t has 0 values, not 2: it takes no part in the join\n"
       "4: row of table t has 1 value, not 2 (read as '1'): it takes no part in the join\n"
       "6: row of table t has 3 values, not 2 (read as '1', '2', '3'): values past column 2 "
       "take no part in the join\n"},
      {"values that are likely mistakes, once a column and a table",
       "h(t)\nt(a int, b char(2), c int)\n1, 'abc', 2\n-1, 'x', +3\nx, 'abcd', 4\n"
       "1, 'a\tb', '5'\n2, \"q\", 5y\n",
       "h(t)\n\nt(a int, b char(2), c int)\n-1,'x',+3\n1,'a\tb',5\n1,'abc',2\n2,'\"q\"',5y\n"
       "x,'abcd',4\n\n",
       "5: column a of table t is int, but a value is not an integer\n"
       "3: column b of table t has 4 values wider than its char(2), the first on this line\n"
       "7: column c of table t is int, but a value is not an integer\n"
       "6: a value of table t holds a tab, the first on this line: only single quotes, commas "
       "and blanks separate values, so it is part of the value\n"},
      {"well-formed input",
       "h(a,b)\n\na(x int, y char(2), z integer)\n1, 'x', 2\n\nb(w varchar(12)) \t\n",
       "h(a,b)\n\na(x int, y char(2), z int)\n1,'x',2\n\nb(w char(12))\n\n", ""},
  };
  for (const malformedcase& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is read twice, once by each helper, so both results come from a fresh stream.
    EXPECT_EQ(echo(c.input), c.echo);
    EXPECT_EQ(warnings(c.input), c.warnings);
  }
}

// Columns join only where both name and type agree, so a name shared under two types is likely a
// mistake that would otherwise pass silently.
TEST(Reader, WarnsWhereAColumnHasTheNameOfAnEarlierOneButNotItsType) {
  struct clashcase {
    const char* name;
    std::vector<std::string> schemas;
    std::string warnings;
  };
  const std::string nojoin = ": they do not join\n";
  // It reads "a int, b int, ..., k int": one column more than the ten that are warned of singly.
  std::string eleven;  // eleven columns, each clashing with one of table a
  for (char c = 'a'; c <= 'k'; ++c) eleven += std::string(c == 'a' ? "" : ", ") + c + " int";
  std::string elevenchar = eleven;
  // Each turn replaces the first " int" left with " char(1)". The replacement holds no " int"
  // itself, so the loop ends after the eleventh.
  for (size_t at; (at = elevenchar.find(" int")) != std::string::npos;)
    elevenchar.replace(at, 4, " char(1)");
  // A char(0) counts as plain int and so clashes with nothing, while char(-1) is written as int
  // but keeps a type of its own and does clash. One match is enough to silence the warning: a
  // table with k as int and as char(2) still joins a later k int. A later table is compared with
  // every earlier one, so c's k is warned of for b though it joins a.
  const clashcase cases[] = {
      {"same name and type", {"a(k int)", "b(k int)"}, ""},
      {"int and a char of width 0, one type code",
       {"a(k int)", "b(k char(0))"},
       "5: width '0' of column k in table b is not a positive number: the column is read as int\n"},
      {"widths that differ",
       {"a(k char(10))", "b(k char(12))"},
       "5: column k of table b is char(12), but char(10) in table a" + nojoin},
      {"int against char",
       {"a(k int, v int)", "b(k char(4), w int)"},
       "5: column k of table b is char(4), but int in table a" + nojoin},
      {"each earlier table, once",
       {"a(k int)", "b(k char(2))", "c(k int)"},
       "5: column k of table b is char(2), but int in table a" + nojoin +
           "8: column k of table c is int, but char(2) in table b" + nojoin},
      {"a negative width against int: the declared type, not how it is written",
       {"a(k int)", "b(k char(-1))"},
       "5: width '-1' of column k in table b is not a positive number: the column is read as int\n"
       "5: column k of table b is char(-1) (written as int), but int in table a" +
           nojoin},
      {"a name twice in one table, one type joining", {"a(k int, k char(2))", "b(k int)"}, ""},
      {"a name twice in the later table",
       {"a(k int)", "b(k char(2), k char(3))"},
       "5: column k of table b is char(2), but int in table a" + nojoin},
      {"ten at most a table, then a count",
       {"a(" + elevenchar + ")", "b(" + eleven + ")"},
       [] {
         // The ten warnings given singly, for columns a to j; k is left to the count that follows.
         std::string w;
         for (char c = 'a'; c <= 'j'; ++c)
           w += "5: column " + std::string(1, c) + " of table b is int, but char(1) in table a" +
                ": they do not join\n";
         return w +
                "5: 1 more column of table b has the name of a column of an earlier table but "
                "another type, and does not join it\n";
       }()},
  };
  for (const clashcase& c : cases) {
    SCOPED_TRACE(c.name);
    // One comma fewer than there are schemas announces the right number of tables: three give
    // "h(,,)".
    std::string text = "h(" + std::string(c.schemas.size() - 1, ',') + ")\n";
    // Each table with a row of as many values as it has columns.
    for (const std::string& schema : c.schemas) {
      text += schema + "\n1";
      // One more value for each comma of the schema: "a(k int, v int)" gets the row "1, 1". A row
      // of another length would add warnings of its own.
      for (char c : schema) text += c == ',' ? ", 1" : "";
      text += "\n\n";
    }
    EXPECT_EQ(warnings(text), c.warnings);
  }
}

TEST(Reader, WarnsOfTenWrongRowsATableThenCountsTheRest) {
  std::string input = "h(t,u)\nt(a int, b int)\n";
  for (int i = 0; i < 25; ++i) input += i % 2 == 0 ? "1\n" : "1,2\n";
  input += "\nu(a int)\n1,2\n";
  std::string expected;
  for (int line = 3; line < 3 + 20; line += 2)
    expected += std::to_string(line) +
                ": row of table t has 1 value, not 2 (read as '1'): it takes no part in "
                "the join\n";
  expected +=
      "23: 3 more rows of table t have another number of values than 2, the first on this "
      "line\n"
      "30: row of table u has 2 values, not 1 (read as '1', '2'): values past column 1 take no "
      "part in the join\n";
  EXPECT_EQ(warnings(input), expected);
}

// The steps share one input, and each must take exactly its own part: a character too many or too
// few would shift the next step.
TEST(Reader, EachReaderLeavesTheStreamAfterWhatItConsumed) {
  std::istringstream stream("h(a) t(v int)\n1\n\nrest");
  input in(stream);
  std::ostringstream echoed;
  EXPECT_EQ(preread(in, echoed), 1);
  EXPECT_EQ(echoed.str(), "h(a)\n\n");
  // The blank between the header and the table name is passed over, as line feeds there are.
  table t = readschema(in);
  EXPECT_EQ(t.gettablename(), "t");
  // The line number still is that of the schema line just read, which here is also the header's.
  EXPECT_EQ(in.line(), 1);
  readtable(in, t);
  EXPECT_EQ(t.getlines().torows(), std::vector<row>{{"1"}});
  // The empty line that ends the block has been consumed, but nothing after it.
  EXPECT_EQ(in.get(), 'r');
  EXPECT_EQ(in.line(), 4);
}

// The warnings and tables, or the error, of reading `text` on `threads`
// threads, the input cut into pieces of `least` * 64 bytes, within the
// budget `b`.
std::string readon(const std::string& text, size_t threads, size_t least, const budget& b = {}) {
  // The guard is a named local, so that the small sizes hold for the whole reading below.
  const tuningguard small(tuning::scaled(least));
  std::istringstream in(text);
  inputdata data;
  try {
    // The thread count comes from the parameter; of b only the bytes are used.
    data = readinput(in, budget{b.bytes, threads}, tempdir());
  } catch (const inputerror& e) {
    // An error is returned as text of the same form as a warning, so that runs that fail can be
    // compared just like runs that succeed.
    return std::to_string(e.line) + ": " + e.what();
  }
  std::string out;
  for (const warning& w : data.warnings) out += std::to_string(w.line) + ": " + w.message + "\n";
  for (table& t : data.tables) out += block(t);
  return out;
}

TEST(Reader, RowsSplitAtEverySeparatorWhereverItFalls) {
  // Lines of up to 70 bytes, read sixteen at a time: values and runs of
  // separators that start and end at every place in those chunks, and a
  // last line without a line feed.
  std::mt19937 random(17);
  using namespace std::string_literals;
  // The suffix s is needed for the zero byte at the end, where a plain C string would stop. Quote,
  // comma and blank separate values; the tab, the byte 0xFF and the zero byte belong to them.
  const std::string alphabet = "ab'', \t\xff\0"s;
  for (int round = 0; round < 200; ++round) {
    std::string text = "h()\nt(v int)\n";
    std::vector<row> expected;
    for (int lines = 1 + static_cast<int>(random() % 20); lines > 0; --lines) {
      std::string line;
      // Runs of one to five equal characters are added until the line has at least n bytes. As n
      // is at least 1, no line is empty, and so none can end the block early.
      for (size_t n = 1 + random() % 70; line.size() < n;)
        line += std::string(1 + random() % 5, alphabet[random() % alphabet.size()]);
      row r;
      std::string value;
      // The plain splitter the reader is measured against. The comma added at the end closes the
      // last value, and a value is kept only where it is not empty: "a'',b" gives a and b, and a
      // line of separators alone gives an empty row.
      for (char c : line + ",") {
        if (c == '\'' || c == ',' || c == ' ') {
          if (!value.empty()) r.push_back(value);
          value.clear();
        } else {
          value += c;
        }
      }
      expected.push_back(r);
      text += line + "\n";
    }
    // Half of the texts end without a line feed; their last line must still be read as a row.
    if (random() % 2) text.pop_back();
    SCOPED_TRACE(::testing::PrintToString(text));
    std::istringstream in(text);
    const inputdata data = readinput(in);
    ASSERT_EQ(data.tables.size(), 1u);
    // The rows are compared in input order, as reading alone does not sort them.
    EXPECT_EQ(data.tables[0].getlines().torows(), expected);
  }
}

TEST(Reader, ThreadsReadWhatOneThreadReads) {
  // Lines of every kind, cut at every place: rows of the wrong length, empty
  // rows first in a block, carriage returns alone and before line feeds,
  // blocks that end inside a piece, a last line without a line feed, and
  // lines longer than the threads' window, whose values are not copied
  // into a piece (and, within a budget of a byte, not held at all).
  std::mt19937 random(7);
  const std::string longer(300, 'v');
  // The long value stands last so that the choice below can leave it out: it can be drawn only
  // when the bound is 10, in about one of eight draws, and then once in ten.
  const char* pieces[] = {"1", "22", "x y", ",",           "'",
                          " ", "\t", "\r",  "long-value-", longer.c_str()};
  for (int round = 0; round < 100; ++round) {
    const int tables = 1 + static_cast<int>(random() % 8);
    std::string text = "h(" + std::string(static_cast<size_t>(tables - 1), ',') + ")\n";
    for (int i = 0; i < tables; ++i) {
      text += "t" + std::to_string(i) + "(v int, w char(4))\n";
      // Rows of eight bytes fill pieces exactly, so that a block ends at the
      // start of one.
      const bool even = random() % 2;
      for (int rows = static_cast<int>(random() % 100); rows > 0; --rows) {
        if (even) {
          // Eight bytes with the line feed, so eight such rows fill a piece of 64 bytes.
          text += "1, '12'\n";
          continue;
        }
        // With no pieces at all the line is empty, which ends the block early unless it comes
        // first in it. The rows after it are then read as text before a schema line, so some
        // rounds end in an error, which has to be the same on any number of threads.
        for (int k = static_cast<int>(random() % 6); k > 0; --k)
          text += pieces[random() % (random() % 8 == 0 ? 10 : 9)];
        text += random() % 4 == 0 ? "\r\n" : "\n";
      }
      text += random() % 2 ? "\n" : "\r\n";
    }
    // This takes off the last byte only, so a text that ended in "\r\n" now ends in a lone
    // carriage return.
    if (random() % 2) text.pop_back();
    SCOPED_TRACE(text);
    // The reference is one thread with the default smallest size for splitting.
    const std::string one = readon(text, 1, tuning{}.splitminimum);
    // A least of 1 cuts the text into pieces of 64 bytes, so lines and blocks are split across
    // pieces all the time.
    EXPECT_EQ(readon(text, 3, 1), one);
    EXPECT_EQ(readon(text, 2, 1), one);
    // One thread with the small pieces tells an effect of the cutting from one of the threads.
    EXPECT_EQ(readon(text, 1, 1), one);
    // A budget of one byte must change only where the rows are held, not the tables, warnings or
    // errors.
    EXPECT_EQ(readon(text, 2, 1, budget{1}), one);
  }
}

}  // namespace

namespace {

TEST(Reader, AnIntegerIsASignAndDigitsAtAnyLength) {
  // Every length up to 17, so that every way of reading words is taken,
  // with a non-digit at each place, and the bytes next to the digits.
  for (size_t n = 1; n <= 17; ++n) {
    // All digits are equal, so a failure can come only from the length, the sign or the one byte
    // changed below.
    const std::string digits(n, '7');
    SCOPED_TRACE(digits);
    EXPECT_TRUE(isinteger(digits));
    EXPECT_TRUE(isinteger("-" + digits));
    EXPECT_TRUE(isinteger("+" + digits));
    // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 0xF9 is '9' with its two top
    // bits set, which a check that masks bits carelessly would let pass.
    for (size_t at = 0; at < n; ++at)
      for (const char odd : {'/', ':', ' ', '-', '\xff', '\xf9', '\0', 'a'}) {
        // "-77" is an integer, so a minus in the first place is tried only at length 1, where it
        // stands alone without a digit.
        if (odd == '-' && at == 0 && n > 1) continue;  // a sign
        std::string value = digits;
        value[at] = odd;
        // The byte is printed as a number, since several of them are not printable.
        EXPECT_FALSE(isinteger(value)) << at << " " << int(odd);
      }
  }
  // An empty value, a sign without digits, a second sign and a sign at the end are no integers.
  for (const char* value : {"", "-", "+", "--1", "1-"}) EXPECT_FALSE(isinteger(value)) << value;
}

}  // namespace
