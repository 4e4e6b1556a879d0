#include "reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "report.h"
#include "testutil.h"

namespace {

// The header echo and the blocks of every table read from `text`.
std::string echo(const std::string& text) {
  std::istringstream in(text);
  inputdata data = readinput(in);
  std::string out = data.header;
  for (table& t : data.tables) out += block(t);
  return out;
}

struct echocase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Reader, EchoesHeaderAndTables) {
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
      {"words after the column list on the same line read as columns", "j(t)\nt(a int) b int)\n",
       "j(t)\n\nt(a int,  int)\n\n"},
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
  const errorcase cases[] = {
      {"empty input", "", 1, "input ends before the schema line of the next table"},
      {"header only", "join(a)\n", 1, "input ends before the schema line of the next table"},
      {"fewer tables than announced", "j(a,b)\na(v int)\n1\n\n\n", 5,
       "input ends before the schema line of the next table"},
      {"name without column list", "j(a)\n\nabc\n", 3,
       "input ends inside the schema line of table abc"},
      {"schema line cut off", "j(a)\nt(v int, w", 2,
       "input ends inside the schema line of table t"},
      {"line feed inside the column list", "j(a)\nt(v int\n1\n", 2,
       "schema line of table t ends inside its column list"},
      {"column name runs to the line end", "j(a)\nt(v)\n", 2,
       "schema line of table t ends inside its column list"},
      {"two blanks before a type", "j(a)\nt(v  int)\n1\n", 2,
       "schema line of table t ends inside its column list"},
      {"odd text after the column list", "j(a)\nt(v int) x\n", 2,
       "schema line of table t ends inside its column list"},
      {"width beyond 32 bits", "j(a)\n\nt(v char(2147483648))\n", 3,
       "width '2147483648' of column v in table t does not fit a 32-bit integer"},
      {"negative width beyond 32 bits", "j(a)\nt(v char(-2147483649))\n", 2,
       "width '-2147483649' of column v in table t does not fit a 32-bit integer"},
      {"names in messages are cut short and control characters hidden",
       "j(a)\n" + std::string(39, 'n') + "\x01" + std::string(10, 'n') + "(v int", 2,
       "input ends inside the schema line of table " + std::string(39, 'n') + "?..."},
  };
  for (const errorcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    try {
      readinput(in);
      ADD_FAILURE() << "no error";
    } catch (const inputerror& e) {
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

TEST(Reader, EachReaderLeavesTheStreamAfterWhatItConsumed) {
  std::istringstream stream("h(a) t(v int)\n1\n\nrest");
  input in(stream);
  std::ostringstream echoed;
  EXPECT_EQ(preread(in, echoed), 1);
  EXPECT_EQ(echoed.str(), "h(a)\n\n");
  table t = readschema(in);
  EXPECT_EQ(t.gettablename(), "t");
  EXPECT_EQ(in.line(), 1);
  readtable(in, t);
  EXPECT_EQ(t.getlines().torows(), std::vector<row>{{"1"}});
  EXPECT_EQ(in.get(), 'r');
  EXPECT_EQ(in.line(), 4);
}

}  // namespace
