// The real program reading and writing CSV and TSV, the result alone, and
// the strict mode, in a scratch directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifixture.h"
#include "testutil.h"

namespace {

class Formats : public Cli {
 protected:
  // A join of CSV files to CSV, as `args` asks, held and spilled at every
  // row, and on three threads: each way gives `status` and writes `out`.
  void joinseverywhere(const std::vector<std::string>& args, int status, const std::string& out) {
    for (const char* size : {"", "1b"}) {
      SCOPED_TRACE(::testing::PrintToString(args) + size);
      std::vector<std::string> all{"--from=csv", "--to=csv", "--parallel=3"};
      if (*size) all.insert(all.end(), {"-S", size});
      all.insert(all.end(), args.begin(), args.end());
      const outcome r = run(all);
      EXPECT_EQ(r.status, status) << r.err;
      EXPECT_EQ(r.out, out);
    }
  }
};

// A company of two CSV files, with blanks, commas, quotes and a line break
// in values, a CRLF file, a byte-order mark and a typed header cell.
const char empcsv[] =
    "eno,ename,dno\n"
    "2,\"Lee, Bob \"\"B\"\"\",20\n"
    "1,Ann Lee,10\n"
    "3,Cy,30\n"
    "2,\"Lee, Bob \"\"B\"\"\",20\n";
const char deptcsv[] =
    "\xEF\xBB\xBF"
    "dno,dname char(12)\r\n"
    "10,Sales\r\n"
    "20,\"New\r\nYork\"\r\n";

TEST_F(Formats, CsvInGivesTheNativeReport) {
  write("emp.csv", empcsv);
  write("dept.csv", deptcsv);
  outcome r = run({"--from=csv", "emp.csv", "dept.csv"});
  EXPECT_EQ(r.status, 0);
  // Values with blanks, commas or line feeds do not read back from the
  // native form: a warning once a table, at the first.
  EXPECT_EQ(
      r.err,
      "natjoin: emp.csv:2: warning: table emp holds a value 'Lee, Bob \"B\"' that the native "
      "report cannot hold, where a blank, a comma, a single quote or a line feed ends a value "
      "(and a parenthesis a name): it would not read back as the same table; --to=csv writes "
      "it whole\n"
      "natjoin: dept.csv:3: warning: table dept holds a value 'New\\x0d\\x0aYork' that the "
      "native report cannot hold, where a blank, a comma, a single quote or a line feed ends a "
      "value (and a parenthesis a name): it would not read back as the same table; --to=csv "
      "writes it whole\n");
  EXPECT_TRUE(sametext(r.out,
                       "join(emp,dept)\n\n"
                       "emp(eno int, ename char(12), dno int)\n"
                       "1,'Ann Lee',10\n"
                       "2,'Lee, Bob \"B\"',20\n"
                       "3,'Cy',30\n\n"
                       "dept(dno int, dname char(12))\n"
                       "10,'Sales'\n"
                       "20,'New\r\nYork'\n\n"
                       "result(eno int, ename char(12), dno int, dname char(12))\n"
                       "1,'Ann Lee',10,'Sales'\n"
                       "2,'Lee, Bob \"B\"',20,'New\r\nYork'\n\n"));
  // In CSV it is whole, and under --strict the native report is refused.
  EXPECT_EQ(run({"--from=csv", "--to=csv", "emp.csv", "dept.csv"}).err, "");
  r = run({"--strict", "--from=csv", "emp.csv", "dept.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(Formats, TheResultAloneInEachForm) {
  write("emp.csv", empcsv);
  write("dept.csv", deptcsv);
  struct formcase {
    std::vector<std::string> args;
    std::string out;
  };
  const formcase cases[] = {
      {{"--to=csv"},
       "eno,ename,dno,dname\n"
       "1,Ann Lee,10,Sales\n"
       "2,\"Lee, Bob \"\"B\"\"\",20,\"New\r\nYork\"\n"},
      {{"--to=tsv"},
       "eno\tename\tdno\tdname\n"
       "1\tAnn Lee\t10\tSales\n"
       "2\tLee, Bob \"B\"\t20\tNew\\r\\nYork\n"},
      {{"--result-only"},
       "result(eno int, ename char(12), dno int, dname char(12))\n"
       "1,'Ann Lee',10,'Sales'\n"
       "2,'Lee, Bob \"B\"',20,'New\r\nYork'\n\n"},
      {{"--to=csv", "--explain"}, "eno,ename,dno,dname\n"},
      // For Excel: a byte-order mark, and rows that end in CRLF, a line
      // break within a field as it is.
      {{"--excel"},
       "\xEF\xBB\xBF"
       "eno,ename,dno,dname\r\n"
       "1,Ann Lee,10,Sales\r\n"
       "2,\"Lee, Bob \"\"B\"\"\",20,\"New\r\nYork\"\r\n"},
  };
  for (const formcase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    for (const char* a : {"--from=csv", "-o", "out.txt", "emp.csv", "dept.csv"}) args.push_back(a);
    const outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("out.txt").substr(0, c.out.size()), c.out);
  }
  // --explain counts the tables' rows, which the result alone does not
  // write, and says which types the values gave bare names.
  const outcome r =
      run({"--from=csv", "--to=csv", "--explain", "-o", "out.txt", "emp.csv", "dept.csv"});
  EXPECT_NE(r.err.find("explain: table emp: 4 rows read, 3 distinct\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("explain: type of column eno: int, as every value is an integer\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("type of column dname"), std::string::npos) << r.err;  // typed
}

TEST_F(Formats, CsvOfAnyNativeReportReadsBackAsTheSameRows) {
  // Every golden input, its result written as CSV and read back as CSV: the
  // same rows, and so the same text. (A row of no values, which a line of
  // blanks makes, has no CSV form: it is written as an empty line, which
  // reads back as no row.)
  for (const fs::directory_entry& e :
       fs::directory_iterator(fs::path(NATJOIN_SOURCE_DIR) / "tests" / "golden")) {
    if (e.path().extension() != ".in") continue;
    SCOPED_TRACE(e.path().filename().string());
    for (const char* form : {"--to=csv", "--to=tsv"}) {
      SCOPED_TRACE(form);
      const std::string from = std::string("--from=") + (form + 5);
      ASSERT_EQ(run({form, e.path().string(), "result.csv"}).status, 0);
      ASSERT_EQ(run({from, form, "-o", "again.csv", "result.csv"}).status, 0);
      std::string written = read("result.csv");
      // Rows of no values, which CSV cannot hold.
      for (size_t at; (at = written.find("\n\n")) != std::string::npos;) written.erase(at, 1);
      EXPECT_TRUE(sametext(read("again.csv"), written));
    }
  }
}

TEST_F(Formats, EveryArgumentIsAnInputAndTheOutputIsOptional) {
  write("a.csv", "k,v\n1,x\n");
  write("b.tsv", "k\tw\n1\ty\n");
  write("c.csv", "k\n1\n");
  // One file a table, named after its file, however many.
  outcome r = run({"--from=csv", "--to=csv", "a.csv", "c.csv", "a.csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "k,v\n1,x\n");
  r = run({"--from=tsv", "--to=tsv", "b.tsv"});
  EXPECT_EQ(r.out, "k\tw\n1\ty\n");
  // Never a positional output: a second name is a table, even when it does
  // not exist yet.
  r = run({"--from=csv", "a.csv", "new.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "natjoin: new.csv: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "new.csv"));
  // The output is none of the inputs.
  r = run({"--from=csv", "-o", "c.csv", "a.csv", "c.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find(" (usage")),
            "natjoin: 'c.csv' (the report) and 'c.csv' (an input) are the same file");
  EXPECT_EQ(read("c.csv"), "k\n1\n");
}

TEST_F(Formats, AMalformedFileFailsAtItsLineAndWritesNothing) {
  write("a.csv", "k,v\n1,x\n");
  write("out.txt", "keep");
  struct badcase {
    std::string file, err;
  };
  const badcase cases[] = {
      {"k,v\n1,x\n2,\"y\n3,z\n",
       "natjoin: bad.csv:3: a field opens a double quote that nothing closes before the end of "
       "the file\n"},
      {"k,v\n1,x\n2,ab\"c\"\n",
       "natjoin: bad.csv:3: a double quote within a field that does not begin with one "
       "('ab\"c\"'); a field that holds one is quoted whole, the quote written twice\n"},
      {"", "natjoin: bad.csv:1: the file is empty: it has no row that names the columns\n"},
      {"k,v char(2147483648)\n1,x\n",
       "natjoin: bad.csv:1: width '2147483648' of column v in table bad does not fit a 32-bit "
       "integer\n"},
      {"k,v char(99999999999999999999)\n1,x\n",
       "natjoin: bad.csv:1: width '99999999999999999999' of column v in table bad does not fit a "
       "32-bit integer\n"},
  };
  for (const badcase& c : cases) {
    SCOPED_TRACE(c.file);
    write("bad.csv", c.file);
    const outcome r = run({"--from=csv", "-o", "out.txt", "a.csv", "bad.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read("out.txt"), "keep");
  }
}

TEST_F(Formats, StrictTurnsEachWarningIntoAFailure) {
  write("out.txt", "keep");
  struct strictcase {
    std::vector<std::string> args;
    std::string file, err;
  };
  const strictcase cases[] = {
      {{},
       "j(a)\nt(a int, b int)\n1\n",
       "natjoin: in.txt:3: row of table t has 1 value, not 2 (read as '1'): it takes no part in "
       "the join\n"},
      {{},
       "j(a)\nt(a char(2))\n'abc'\n",
       "natjoin: in.txt:3: column a of table t has a value wider than its char(2)\n"},
      {{},
       "j(a)\nt(a int)\n1\n1x\n",
       "natjoin: in.txt:4: column a of table t is int, but a value is not an integer\n"},
      {{},
       "j(a)\nt(a char(5))\n\"ab\"\n",
       "natjoin: in.txt:3: a value of table t holds a double quote, the first on this line: only "
       "single quotes, commas and blanks separate values, so it is part of the value\n"},
      {{},
       "j(a, b)\nt(a int)\n1\n\nu(a char(2))\n1\n",
       "natjoin: in.txt:5: column a of table u is char(2), but int in table t: they do not join\n"},
      {{"--from=csv"},
       "a,b\n1,2\n3\n",
       "natjoin: in.txt:3: row of table in has 1 value, not 2 (read as '3'): it takes no part in "
       "the join\n"},
      // The types a header cell gives are checked as the native ones are;
      // bare columns, typed by their values, are not.
      {{"--from=csv"},
       "x int,y char(2),z\n1,ab,q\nabc,wide,r\n",
       "natjoin: in.txt:3: column x of table in is int, but a value is not an integer\n"},
      {{"--from=csv"},
       "y char(2),x int\n\"wide, quoted\",1\nab,2\n",
       "natjoin: in.txt:2: column y of table in has a value wider than its char(2)\n"},
      {{"--from=csv"},
       "a,,b\n1,2,3\n",
       "natjoin: in.txt:1: column 2 of table in has an empty name\n"},
      {{},
       "( slect\n ioin (p, wtj)\np(a int)\n1\n\nwtj(a int)\n1\n",
       "natjoin: in.txt:1: no ')' closes the header's '(' before line 2, which holds a '(' as a "
       "schema line does: is the header's ')' missing? The header is read on to its first ')'\n"},
  };
  for (const strictcase& c : cases) {
    SCOPED_TRACE(c.file);
    write("in.txt", c.file);
    std::vector<std::string> args = c.args;
    for (const char* a : {"-o", "out.txt", "in.txt"}) args.push_back(a);
    outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(": warning: "), std::string::npos) << r.err;
    write("out.txt", "keep");
    args.insert(args.begin(), "--strict");
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read("out.txt"), "keep");
  }
}

TEST_F(Formats, UnmatchedRowsGoToTheirOwnFile) {
  write("in.txt",
        "j(emp, dept)\nemp(eno int, dno int)\n1, 10\n2, 20\n3\n\ndept(dno int, dname char(5))\n"
        "10, 'Sales'\n30, 'Ops'\n");
  write("u.txt", "old");
  outcome r = run({"--unmatched=u.txt", "in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("u.txt"),
            "emp(eno int, dno int)\n2,20\n3\n\n"
            "dept(dno int, dname char(5))\n30,'Ops'\n\n");
  // Spilled and joined otherwise, the same rows.
  r = run({"--unmatched=u2.txt", "-S", "1b", "in.txt", "out.txt"});
  EXPECT_EQ(read("u2.txt"), read("u.txt"));
  // One table: every row is in the result.
  write("one.txt", "j(t)\nt(a int)\n1\n");
  r = run({"--unmatched=u.txt", "one.txt"});
  EXPECT_EQ(read("u.txt"), "t(a int)\n\n");
  // Never over the report or an input.
  r = run({"--unmatched=out.txt", "in.txt", "out.txt"});
  EXPECT_EQ(r.status, 2);
  r = run({"--unmatched=in.txt", "in.txt", "out.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find(" (usage")),
            "natjoin: 'in.txt' (--unmatched) and 'in.txt' (an input) are the same file");
}

}  // namespace

namespace {

TEST_F(Formats, EachFromAppliesToTheInputsAfterIt) {
  write("e.csv", "emp_id,name\n1,Ann\n2,Bob\n");
  write("a.tsv", "emp_id\tproject\n1\tX\n2\tY\n");
  write("p.txt", "j(p)\np(project char(1), title char(5))\nX, Alpha\nY, Beta\n");
  write("P.TAB", "project\ttitle\nX\tAlpha\nY\tBeta\n");
  const std::string joined = "emp_id,name,project,title\n1,Ann,X,Alpha\n2,Bob,Y,Beta\n";
  struct fromcase {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const fromcase cases[] = {
      {{"--from=csv", "e.csv", "--from=tsv", "a.tsv", "--from=native", "p.txt"}, 0, joined},
      {{"--from=auto", "e.csv", "a.tsv", "p.txt"}, 0, joined},
      {{"--from=auto", "e.csv", "a.tsv", "P.TAB"}, 0, joined},
      // An input before any --from takes its form from its name once a
      // --from names another form.
      {{"e.csv", "a.tsv", "--from=tsv", "P.TAB"}, 0, joined},
      {{"e.csv", "--from=native", "p.txt"}, 1, ""},
      // With native forms alone, a second operand is the output.
      {{"e.csv", "a.tsv", "--from=native", "p.txt"}, 2, ""},
      // Options and inputs interleave; -- ends the options, not the forms.
      {{"--from=csv", "e.csv", "--to=csv", "--from=tsv", "a.tsv", "--", "P.TAB"}, 0, joined},
  };
  for (const fromcase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--to=csv");
    const outcome r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Native alone keeps its OUTPUT operand, --from=native or not.
  EXPECT_EQ(run({"--from=native", "p.txt", "out.txt"}).status, 0);
  EXPECT_EQ(read("out.txt").substr(0, 6), "j(p)\n\n");
}

}  // namespace

namespace {

TEST_F(Formats, OnPairsOnlyTheColumnsItNames) {
  write("emp.csv", "emp_id,name,dept\n1,Ann,10\n2,Bob,20\n3,Cy,10\n");
  write("dept.csv", "dept,name\n10,Sales\n20,Lab\n");
  write("loc.csv", "name,city\nSales,Oslo\nAnn,Rome\n");
  struct oncase {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const oncase cases[] = {
      // Without --on, name joins name: no employee is named as a department.
      {{"emp.csv", "dept.csv"}, 0, "emp_id,name,dept\n"},
      {{"--on=dept", "emp.csv", "dept.csv"},
       0,
       "emp_id,name,dept,name\n1,Ann,10,Sales\n2,Bob,20,Lab\n3,Cy,10,Sales\n"},
      // --on given again adds to the names.
      {{"--on=dept", "--on", "name", "emp.csv", "dept.csv"}, 0, "emp_id,name,dept\n"},
      {{"--on=name", "emp.csv", "loc.csv"}, 0, "emp_id,name,dept,city\n1,Ann,10,Rome\n"},
      {{"--on=dept,emp_id", "emp.csv", "dept.csv"}, 2, ""},
      {{"--on=name,", "emp.csv", "dept.csv"}, 2, ""},
  };
  for (const oncase& c : cases) joinseverywhere(c.args, c.status, c.out);
  // A name no two tables share is a usage error that names it.
  const outcome r = run({"--from=csv", "--on=emp_id", "emp.csv", "dept.csv"});
  EXPECT_EQ(r.err,
            "natjoin: --on names 'emp_id', which no two tables share (usage: natjoin "
            "[OPTION]... INPUT [OUTPUT])\n");
}

}  // namespace

namespace {

TEST_F(Formats, AJoinThatLikelyMissesItsMeaningWarns) {
  write("emp.csv", "emp_id,name\n0001,Ann\n0002,Bob\n0003,Cy\n0004,Di\n");
  write("asg.csv", "emp_id,project\n1,X\n2,Y\n");
  write("cased.csv", "Emp_ID,x\n1,2\n");
  write("blank.csv", " emp_id ,x\n1,2\n");
  write("tabbed.csv", "emp_id\tproject\n1\tX\n");
  write("commas.tsv", "emp_id,project\n1,X\n");
  write("both.csv", "emp_id,name\n1,Ann\n");
  write("proj.csv", "emp_id,project\n1,X\n");
  struct hintcase {
    std::vector<std::string> files;
    std::string warning;
  };
  const hintcase cases[] = {
      {{"emp.csv", "asg.csv"},
       "natjoin: asg.csv:1: warning: the join of table asg with table emp on column emp_id keeps "
       "no row, as no value meets: emp has 0001, 0002, 0003, ...; asg has 1, 2 (as numbers some "
       "meet: -n compares int keys as numbers)\n"},
      {{"emp.csv", "cased.csv"},
       "natjoin: cased.csv:1: warning: column Emp_ID of table cased and column emp_id of table emp "
       "differ only in letter case, and do not join\n"
       "natjoin: cased.csv:1: warning: the result is a product: 2 groups of tables share no "
       "column that joins, emp, cased, and it has 4 rows\n"},
      {{"both.csv", "blank.csv"},
       "natjoin: blank.csv:1: warning: column ' emp_id ' of table blank and column emp_id of table "
       "both differ only in blanks around them or letter case, and do not join\n"
       "natjoin: blank.csv:1: warning: the result is a product: 2 groups of tables share no "
       "column that joins, both, blank, and it has 1 row\n"},
      {{"tabbed.csv"},
       "natjoin: tabbed.csv:1: warning: the row of names of table tabbed holds a tab: is the file "
       "TSV (--from=tsv)?\n"},
      {{"commas.tsv"},
       "natjoin: commas.tsv:1: warning: the row of names of table commas holds commas and no tab: "
       "is the file CSV (--from=csv)?\n"},
  };
  for (const hintcase& c : cases)
    for (const char* size : {"", "1b"}) {
      SCOPED_TRACE(::testing::PrintToString(c.files) + size);
      std::vector<std::string> args{"--from=auto", "--to=csv"};
      if (*size) args.insert(args.end(), {"-S", size});
      args.insert(args.end(), c.files.begin(), c.files.end());
      outcome r = run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, c.warning);
      // Under --strict, the first is the error, and nothing is written,
      // not even to standard output.
      args.insert(args.begin(), "--strict");
      r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.warning.substr(0, c.warning.find('\n') + 1)
                           .replace(c.warning.find(": warning: "), 11, ": "));
      EXPECT_EQ(r.out, "");
      write("out.txt", "old");
      args.insert(args.begin(), {"-o", "out.txt"});
      EXPECT_EQ(run(args).status, 1);
      EXPECT_EQ(read("out.txt"), "old");
    }
  // Exports that join as meant print nothing, and so does a native product.
  EXPECT_EQ(run({"--strict", "--from=csv", "both.csv", "proj.csv"}).err, "");
  write("product.txt", "j(a, b)\na(x int)\n1\n\nb(y int)\n2\n");
  EXPECT_EQ(run({"--strict", "product.txt"}).err, "");
}

}  // namespace

namespace {

TEST_F(Formats, UnmatchedRowsInTheOutputsFormGoToAFileATable) {
  write("employees.csv", "emp_id,name\n1,Ann\n2,\"Lee, Bob\"\n3,Cy\n");
  write("assignments.tsv", "emp_id\tproject\n1\tX\n4\tY\n");
  write("projects.txt",
        "j(projects)\nprojects(project char(1), title char(5))\nX, Alpha\nZ, Omega\n");
  const std::string employees = "emp_id,name\n2,\"Lee, Bob\"\n3,Cy\n";
  const std::string assignments = "emp_id,project\n4,Y\n";
  for (const char* size : {"", "1b"}) {
    SCOPED_TRACE(size);
    std::vector<std::string> args{"--from=auto", "--to=csv",      "--unmatched=sub/u.csv", "-o",
                                  "out.csv",     "employees.csv", "assignments.tsv"};
    if (*size) args.insert(args.begin(), {"-S", size});
    fs::create_directories(dir / "sub");
    outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out.csv"), "emp_id,name,project\n1,Ann,X\n");
    EXPECT_EQ(read("sub/u.employees.csv"), employees);
    EXPECT_EQ(read("sub/u.assignments.csv"), assignments);
    // A native input's tables are named by its schema lines.
    args.push_back("projects.txt");
    r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("sub/u.projects.csv"), "project,title\nZ,Omega\n");
  }
  // To standard output when the report goes elsewhere, every table in turn.
  outcome r = run({"--from=csv", "--to=csv", "--unmatched=-", "-o", "out.csv", "employees.csv"});
  EXPECT_EQ(r.out, "emp_id,name\n");
  r = run({"--from=auto", "--to=csv", "--unmatched=-", "employees.csv", "assignments.tsv"});
  EXPECT_EQ(r.status, 2);
  // For Excel, each file begins with a byte-order mark.
  r = run({"--from=auto", "--excel", "--unmatched=e", "employees.csv", "assignments.tsv"});
  EXPECT_EQ(read("e.assignments"),
            "\xEF\xBB\xBF"
            "emp_id,project\r\n4,Y\r\n");
  // Two tables of one name would write one file twice.
  r = run({"--from=csv", "--to=csv", "--unmatched=u.csv", "employees.csv", "sub/../employees.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(Formats, OuterJoinsKeepTheRowsThatJoinNothing) {
  write("e.csv", "emp_id,name,dept\n1,Ann,10\n2,Bob,20\n3,Cy,\n");
  write("d.csv", "dept,dname\n10,Sales\n30,Ops\n");
  write("f.csv", "dname,floor\nSales,1\n,2\n");
  struct outercase {
    std::vector<std::string> args;
    std::string out;
  };
  const outercase cases[] = {
      {{"--left", "e.csv", "d.csv"}, "emp_id,name,dept,dname\n1,Ann,10,Sales\n2,Bob,20,\n3,Cy,,\n"},
      {{"--full", "e.csv", "d.csv"},
       "emp_id,name,dept,dname\n,,30,Ops\n1,Ann,10,Sales\n2,Bob,20,\n3,Cy,,\n"},
      // A value a row lacks joins nothing, as SQL's NULL: Bob's missing
      // dname does not meet the empty one of f.
      {{"--left", "e.csv", "d.csv", "f.csv"},
       "emp_id,name,dept,dname,floor\n1,Ann,10,Sales,1\n2,Bob,20,,\n3,Cy,,,\n"},
      {{"--left", "--on=dept", "e.csv", "d.csv"},
       "emp_id,name,dept,dname\n1,Ann,10,Sales\n2,Bob,20,\n3,Cy,,\n"},
  };
  for (const outercase& c : cases) joinseverywhere(c.args, 0, c.out);
  // The native form writes a value a row lacks as nothing, or '' in a char
  // column; --explain counts the kept rows, and --unmatched, under --left,
  // has the rows of later tables that joined nothing.
  outcome r = run({"--left", "--from=csv", "--result-only", "--explain", "--unmatched=u.txt",
                   "e.csv", "d.csv"});
  EXPECT_EQ(r.out,
            "result(emp_id int, name char(3), dept char(2), dname char(5))\n"
            "1,'Ann','10','Sales'\n2,'Bob','20',''\n3,'Cy','',''\n\n");
  EXPECT_NE(r.err.find("explain: step 2: d joined on dept char(2): 3 rows\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("explain: table d: 1 of 2 distinct rows in no result row: '30','Ops'\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read("u.txt"),
            "e(emp_id int, name char(3), dept char(2))\n\nd(dept char(2), dname char(5))\n"
            "'30','Ops'\n\n");
}

}  // namespace

namespace {

TEST_F(Formats, NumericKeysPairIntegersAsNumbers) {
  write("emp.csv", "emp_id,name,code char(4)\n0001,Ann,01\n0002,Bob,2\n0003,Cy,3\n+4,Di,4\n");
  write("asg.csv", "emp_id,project,code char(4)\n1,X,01\n2,Y,02\n004,W,4\n-0,Q,1\n");
  write("odd.csv", "emp_id int,project\n1x,X\n01x,Y\n-0,Z\n");
  write("zero.csv", "emp_id,name\n0,Nil\n");
  struct numericcase {
    std::vector<std::string> args;
    std::string out;
  };
  const numericcase cases[] = {
      // Without -n, values compare as text: 0001 is not 1.
      {{"--on=emp_id", "emp.csv", "asg.csv"}, "emp_id,name,code,project,code\n"},
      // With it, integers of int columns pair as numbers, and the result
      // keeps the left table's text; char columns still compare as text.
      {{"-n", "--on=emp_id", "emp.csv", "asg.csv"},
       "emp_id,name,code,project,code\n+4,Di,4,W,4\n0001,Ann,01,X,01\n0002,Bob,2,Y,02\n"},
      {{"--numeric-keys", "emp.csv", "asg.csv"},
       "emp_id,name,code,project\n+4,Di,4,W\n0001,Ann,01,X\n"},
      // A value that is not an integer compares as text; -0 is 0.
      {{"-n", "odd.csv", "zero.csv"}, "emp_id,project,name\n-0,Z,Nil\n"},
      {{"-n", "--left", "--on=emp_id", "emp.csv", "asg.csv"},
       "emp_id,name,code,project,code\n+4,Di,4,W,4\n0001,Ann,01,X,01\n0002,Bob,2,Y,02\n"
       "0003,Cy,3,,\n"},
      // A row kept from the right side alone keeps its own text.
      {{"-n", "--full", "--on=emp_id", "zero.csv", "emp.csv"},
       "emp_id,name,name,code\n+4,,Di,4\n0,Nil,,\n0001,,Ann,01\n0002,,Bob,2\n0003,,Cy,3\n"},
  };
  for (const numericcase& c : cases) joinseverywhere(c.args, 0, c.out);
  // The rows in no result row keep their own text.
  EXPECT_EQ(
      run({"-n", "--on=emp_id", "--from=csv", "--unmatched=u.txt", "emp.csv", "asg.csv"}).status,
      0);
  EXPECT_EQ(read("u.txt"),
            "emp(emp_id int, name char(3), code char(4))\n0003,'Cy','3'\n\n"
            "asg(emp_id int, project char(1), code char(4))\n-0,'Q','1'\n\n");
}

}  // namespace
