/*
 * Feeds CSV and TSV text from memory to a delimitedreader and compares what comes out, as text.
 * The reader takes the files one after another through read(), each with its number and dialect,
 * and finish() then gives the tables and warnings; a field of no accepted form ends in an
 * inputerror with its line. One helper prints whole tables with their types and warnings, the
 * other just the values of one file. Some tests shrink the read piece, since neither its size nor
 * the number of threads may change a result.
 */
#include "read/delimited.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/shown.h"
#include "base/tuning.h"
#include "testutil.h"

namespace {

// The files read as tables, each as its block, then the warnings, a line
// each as `source:line: message`.
std::string readfiles(const dialect& form,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      size_t threads = 1) {
  delimitedreader reader(budget{budget::unlimited, threads}, tempdir());
  for (size_t k = 0; k < files.size(); ++k) {
    // Each stream is gone after its round, so finish() has to work without them. The number k is
    // what a warning gives as its source.
    std::istringstream in(files[k].second);
    reader.read(in, files[k].first, k, form);
  }
  inputdata data = reader.finish();
  std::string text;
  for (table& t : data.tables) text += block(t);
  for (const warning& w : data.warnings)
    text += std::to_string(w.source) + ":" + std::to_string(w.line) + ": " + w.message + "\n";
  return text;
}

// The rows of one CSV or TSV file, a line a row, its values as messages
// show them, each in brackets, in canonical order.
std::string rowsof(const dialect& form, const std::string& file, size_t threads = 1) {
  delimitedreader reader(budget{budget::unlimited, threads}, tempdir());
  std::istringstream in(file);
  // The name is t.csv for TSV text too: the dialect decides how the text is read, not the
  // extension.
  reader.read(in, "t.csv", 0, form);
  inputdata data = reader.finish();
  table& t = data.tables.front();
  t.canonicalize();
  std::string text;
  for (size_t i = 0; i < t.getlines().size(); ++i) {
    const rowref r = t.getline(static_cast<long>(i));
    // Goes by the row's own size and not by the table's columns, so a ragged row shows just the
    // values it has.
    for (size_t j = 0; j < r.size(); ++j) text += "[" + shown(r[j]) + "]";
    text += "\n";
  }
  return text;
}

TEST(Delimited, ReadsCsvAsRfc4180HasIt) {
  struct csvcase {
    const char* name;
    std::string file, rows;
  };
  // A line break ends a record outside quotes only: the quoted CRLF stays in its value as both
  // bytes. Within quotes two quotes stand for one, so a field of four quotes is a single quote.
  const csvcase cases[] = {
      {"plain", "a,b\n1,x\n2,y\n", "[1][x]\n[2][y]\n"},
      {"quoted field", "a,b\n\"1\",\"x y\"\n", "[1][x y]\n"},
      {"quoted comma", "a,b\n1,\"x,y\"\n", "[1][x,y]\n"},
      {"doubled quotes", "a,b\n1,\"say \"\"hi\"\"\"\n", "[1][say \"hi\"]\n"},
      {"only a quote", "a,b\n1,\"\"\"\"\n", "[1][\"]\n"},
      {"quoted CRLF", "a,b\r\n1,\"x\r\ny\"\r\n", "[1][x\\x0d\\x0ay]\n"},
      {"quoted LF", "a,b\n1,\"x\ny\"\n2,z\n", "[1][x\\x0ay]\n[2][z]\n"},
      {"CRLF line ends", "a,b\r\n1,x\r\n2,y\r\n", "[1][x]\n[2][y]\n"},
      {"empty fields", "a,b,c\n,,\n1,,\n", "[][][]\n[1][][]\n"},
      {"quoted empty field", "a,b\n\"\",1\n", "[][1]\n"},
      {"no line break at the end", "a,b\n1,x", "[1][x]\n"},
      {"quoted field at the end", "a,b\n1,\"x\"", "[1][x]\n"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\n1,x\n",
       "[1][x]\n"},
      {"empty lines passed over", "a,b\n\n1,x\n\r\n\n", "[1][x]\n"},
      {"ragged rows kept", "a,b\n1\n1,x,y\n", "[1]\n[1][x][y]\n"},
      {"blanks are value bytes", "a,b\n 1 , x\n", "[ 1 ][ x]\n"},
      {"a lone CR is a value byte", "a,b\n1,x\ry\n", "[1][x\\x0dy]\n"},
      {"single quotes are value bytes", "a,b\n1,'x'\n", "[1]['x']\n"},
  };
  for (const csvcase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsof(dialect{textform::csv}, c.file), c.rows);
  }
}

TEST(Delimited, AnEmptyLineIsAnEmptyValueInATableOfOneColumn) {
  // Three rows go in, an empty line, 1 and a quoted empty field, and two come out, as the first
  // and last are equal. In a table of two or more columns the empty line would be passed over.
  EXPECT_EQ(rowsof(dialect{textform::csv}, "a\n\n1\n\"\"\n"), "[]\n[1]\n");
  EXPECT_EQ(rowsof(dialect{textform::tsv}, "a\n\n1\n"), "[]\n[1]\n");
}

TEST(Delimited, ReadsTsvEscapesAsTextExportsWriteThem) {
  // The first four escapes become a tab, a line feed, a carriage return and one backslash. \N and
  // the lone backslash before the line end stay as written, and shown() doubles each backslash,
  // hence their number in the expected text.
  EXPECT_EQ(rowsof(dialect{textform::tsv}, "a\tb\n1\tx y,\"z\"\n2\t\\t\\n\\r\\\\\\N\\\n"),
            "[1][x y,\"z\"]\n[2][\\x09\\x0a\\x0d\\\\\\\\N\\\\]\n");
}

TEST(Delimited, RefusesFieldsOfNoAcceptedForm) {
  struct badcase {
    const char* name;
    std::string file;
    long line;
    std::string message;  // what the message starts with
  };
  const badcase cases[] = {
      {"quote never closed", "a,b\n1,x\n2,\"y\nz\n", 3,
       "a field opens a double quote that nothing closes"},
      {"quote within a field", "a,b\n1,x\n2,y\"z\n", 3,
       "a double quote within a field that does not begin with one ('y\"z')"},
      {"text after the closing quote", "a,b\n1,\"x\"y\n", 2,
       "a quoted field goes on after its closing double quote ('y')"},
      {"in the row of names", "a,\"b\n", 1, "the row of names: a field opens a double quote"},
      {"a line after a record of two lines", "a,b\n1,\"x\ny\"\n2,q\"\n", 4,
       "a double quote within a field"},
      {"empty file", "", 1, "the file is empty"},
  };
  for (const badcase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      rowsof(dialect{textform::csv}, c.file);
      // Reached only if nothing was thrown. It records the failure without leaving the test, so
      // the other cases still run.
      ADD_FAILURE() << "no error";
    } catch (const inputerror& e) {
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

TEST(Delimited, TypesBareColumnsFromTheirValuesInEveryTable) {
  struct typecase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string report;
  };
  // A bare column takes its type from the values in all tables that have it: x12 in b makes k
  // char(3) in a too, where the one value is 1. Values stay as written, such as 007, and rows sort
  // by bytes: +20 comes before -1 because + is 0x2B and - is 0x2D.
  const typecase cases[] = {
      {"int everywhere, widths from the widest",
       {{"dir/a.csv", "k,name\n-1,Ann\n+20,Bo\n"}, {"b.tsv", "k\n007\n"}},
       "a(k int, name char(3))\n+20,'Bo'\n-1,'Ann'\n\nb(k int)\n007\n\n"},
      {"int in one table, char in another",
       {{"a.csv", "k\n1\n"}, {"b.csv", "k,v\nx12,1\n"}},
       "a(k char(3))\n'1'\n\nb(k char(3), v int)\n'x12',1\n\n"},
      {"a type in a header cell, which a bare name takes",
       {{"a.csv", "k char(5),first name\n1,Ann Lee\n"}, {"b.csv", "k\n1\n"}},
       "a(k char(5), first name char(7))\n'1','Ann Lee'\n\nb(k char(5))\n'1'\n\n"},
      {"cells that only look typed are bare names",
       {{"a.csv", "x char(0),y char(a),z integer, int\n1,2,3,4\n"}},
       "a(x char(0) int, y char(a) int, z integer int,  int int)\n1,2,3,4\n\n"},
      {"empty values are not integers", {{"a.csv", "k,v\n,1\n"}}, "a(k char(1), v int)\n'',1\n\n"},
      {"no rows: int", {{"a.csv", "k\n"}}, "a(k int)\n\n"},
  };
  for (const typecase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(sametext(readfiles(dialect{textform::csv}, c.files), c.report));
  }
}

TEST(Delimited, WarnsAtTheLineOfTheRecordInItsOwnFile) {
  EXPECT_TRUE(sametext(
      readfiles(dialect{textform::csv},
                {{"a.csv", "k,v char(3)\n1,\"x\ny\"\n2\n"}, {"b.csv", "k int,v char(2)\n"}}),
      "a(k int, v char(3))\n1,'x\ny'\n2\n\nb(k int, v char(2))\n\n"
      "0:4: row of table a has 1 value, not 2 (read as '2'): it takes no part in the join\n"
      "1:1: column v of table b is char(2), but char(3) in table a: they do not join\n"));
}

TEST(Delimited, ThreadsAndSmallPiecesReadWhatOneThreadReads) {
  // Rows in many pieces, some with quoted fields that hold line feeds, so
  // that both ways of reading meet at piece and window edges; a few are
  // far longer than a window, some of those over many lines, and one
  // longer than the blocks the input is read in.
  std::string csv = "k,v\n", tsv = "k\tv\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string k = std::to_string(i % 1000);
    if (i % 500 == 3) {
      csv += k + ",\"" + std::string(3000, 'x') + "\"\n" + k + ",\"";
      // Each round adds four bytes, a doubled quote, y and a line feed: 1,200,000 bytes for i =
      // 1003, and 4,000 for the other long rows.
      for (int j = 0; j < (i == 1003 ? 300000 : 1000); ++j) csv += "\"\"y\n";
      csv += "\"\n" + k + "," + std::string(5000, 'z') + "\n";
      tsv += k + "\t" + std::string(5000, 'z') + "\n";
    }
    csv += k + (i % 7 == 0 ? ",\"a,\n" + k + "\"\n" : ",b" + k + "\n");
    tsv += k + "\tb\\t" + k + "\n";
  }
  // The measure for the runs below, read by one thread before the pieces are made small.
  const std::string onecsv = readfiles(dialect{textform::csv}, {{"t.csv", csv}});
  const std::string onetsv = readfiles(dialect{textform::tsv}, {{"t.tsv", tsv}});
  tuning small = tuned();
  small.readpiece = 256;
  tuningguard guard(small);
  EXPECT_TRUE(sametext(readfiles(dialect{textform::csv}, {{"t.csv", csv}}, 3), onecsv));
  EXPECT_TRUE(sametext(readfiles(dialect{textform::tsv}, {{"t.tsv", tsv}}, 3), onetsv));
  // A field of no accepted form far into the file fails at its line on
  // any number of threads.
  const size_t at = csv.find('\n', csv.find(",b", csv.size() / 2)) + 1;  // after a plain row
  // The search for ",b" lands on a plain row, as the other rows have a quote after the comma.
  // Within a quoted field the inserted text would not be a row of its own.
  csv.insert(at, "1,x\"y\n");
  // Line feeds within quoted fields count too, as they do in the line the reader reports.
  const long line = 1 + std::count(csv.begin(), csv.begin() + static_cast<long>(at), '\n');
  for (size_t threads : {1, 3}) {
    try {
      readfiles(dialect{textform::csv}, {{"t.csv", csv}}, threads);
      ADD_FAILURE() << "no error on " << threads << " threads";
    } catch (const inputerror& e) {
      EXPECT_EQ(e.line, line) << threads << " threads";
    }
  }
}

TEST(Delimited, NamesATableAfterItsFile) {
  // Only the last extension is dropped, and a dot at the very start does not begin one.
  EXPECT_EQ(tablenameof("dir/sub/emp.csv"), "emp");
  EXPECT_EQ(tablenameof("emp.backup.csv"), "emp.backup");
  EXPECT_EQ(tablenameof("emp"), "emp");
  EXPECT_EQ(tablenameof(".hidden"), ".hidden");
  EXPECT_EQ(tablenameof("-"), "stdin");
}

}  // namespace

namespace {

TEST(Delimited, ReadsTsvAsPostgresqlAndMysqlExportsWriteIt) {
  const dialect postgres{textform::tsv}, mysql{textform::tsv, true};
  struct tsvcase {
    const char* name;
    const dialect& form;
    std::string file, rows;
  };
  // \101 is octal for 65, the letter A, and \x42 is B. \N keeps its backslash, or a NULL would
  // read like the text N. In the MySQL dialect a backslash before a real tab or line feed makes
  // that byte part of the value, so one row can run over two lines.
  const tsvcase cases[] = {
      {"PostgreSQL's escapes", postgres, "a\n\\b\\f\\v\\t\\n\\r\\\\\n",
       "[\\x08\\x0c\\x0b\\x09\\x0a\\x0d\\\\]\n"},
      {"octal and hexadecimal", postgres, "a\n\\101\\x42\\7\n", "[AB\\x07]\n"},
      {"any other byte stands for itself", postgres, "a\n\\q\\,\n", "[q,]\n"},
      {"a NULL stays \\N", postgres, "a\tb\n\\N\tx\n", "[\\\\N][x]\n"},
      {"a tab and a line feed escaped by a backslash", mysql, "a\tb\nx\\\ty\tz\\\nw\n2\t3\n",
       "[2][3]\n[x\\x09y][z\\x0aw]\n"},
      {"MySQL's escapes", mysql, "a\n\\0\\Z\\b\\n\\t\\\\\\N\n",
       "[\\x00\\x1a\\x08\\x0a\\x09\\\\\\\\N]\n"},
      {"a backslash before the line feed that ends the file", mysql, "a\nx\\\n", "[x\\x0a]\n"},
  };
  for (const tsvcase& c : cases)
    for (const size_t threads : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(c.name);
      tuning small = tuned();
      // Pieces of four bytes are no longer than the escape \101, so their edges can fall within
      // text that has to be read as one.
      small.readpiece = 4;
      const tuningguard guard(small);
      EXPECT_EQ(rowsof(c.form, c.file, threads), c.rows);
    }
}

TEST(Delimited, ReadsLineEndsAndQuotesAsExportsWriteThem) {
  const dialect csv{textform::csv}, lenient{textform::csv, false, true};
  struct endcase {
    const char* name;
    const dialect& form;
    std::string file, rows;
  };
  // Where lines end in CR alone, a quoted CR reads as a line feed; where they end in LF, a CR in
  // mid-line stays in the value. Read leniently, ab"c" keeps its quotes, but a field that begins
  // with a quote is still unquoted.
  const endcase cases[] = {
      {"lines that end in CR alone", csv, "a,b\r1,2\r3,\"x\ry\"\r", "[1][2]\n[3][x\\x0ay]\n"},
      {"CR at the end of the file, quoted", csv, "a\n\"x\"\r", "[x]\n"},
      {"CR at the end of the file, unquoted", csv, "a\nx\r", "[x]\n"},
      {"a CR alone after the last line, in a window with quotes", csv, "a,b\n\"x\",1\n\r",
       "[x][1]\n"},
      {"a CR alone after the last line", csv, "a,b\nx,1\n\r", "[x][1]\n"},
      {"a CR that ends the file ends an empty line before the names", csv, "\n\ra\n1\n", "[1]\n"},
      {"empty lines before the names", csv, "\n\r\n\na,b\n1,2\n", "[1][2]\n"},
      {"a CR within a line is data, quotes or not", csv, "a,b\nx\r,\"y\"\nz\r,w\n",
       "[x\\x0d][y]\n[z\\x0d][w]\n"},
      {"a quote within an unquoted field, read leniently", lenient, "a,b\nab\"c\",\"d\"\"e\"\n",
       "[ab\"c\"][d\"e]\n"},
  };
  for (const endcase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsof(c.form, c.file), c.rows);
  }
  // A file of empty lines alone has the first as its row of names, one
  // empty name, as such a table writes itself; in a table of one column
  // the next empty line (a carriage return that ends the file) is a row.
  // TSV takes its first line as it is.
  for (const textform form : {textform::csv, textform::tsv})
    EXPECT_EQ(readfiles(dialect{form}, {{"t.tsv", "\n\r"}}),
              "t( char(1))\n''\n\n0:1: column 1 of table t has an empty name\n");
  // In TSV the empty first line is the row of names, so k is a value here and not a name.
  EXPECT_EQ(readfiles(dialect{textform::tsv}, {{"t.tsv", "\nk\n"}}),
            "t( char(1))\n'k'\n\n0:1: column 1 of table t has an empty name\n");
  // A byte-order mark after empty lines is dropped as at the start.
  EXPECT_EQ(readfiles(csv, {{"t.csv", "\n\xEF\xBB\xBFk\n1\n"}}), "t(k int)\n1\n\n");
  EXPECT_EQ(readfiles(csv, {{"t.csv", "\n\nk,v,k\n1,2,3\n"}}),
            "t(k int, v int, k int)\n1,2,3\n\n"
            "0:3: column k of table t is named 2 times in the row of names\n");
}

}  // namespace
