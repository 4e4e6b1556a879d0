// Random tables written as CSV, joined by the real program and by sqlite3
// (every value imported as text, the tables joined by NATURAL JOIN from
// left to right): the same distinct rows, in the same columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "clifixture.h"
#include "randomcsv.h"

namespace {

class Sqlite : public Cli {
 protected:
  // Runs `script` (the tables imported) in sqlite3, with natjoin's r.csv
  // imported as r, and checks that r holds exactly the distinct rows of the
  // query `expected`; `shown` goes with a failure.
  void checkagainst(std::string script, const std::string& expected, const std::string& shown) {
    script += ".import --csv r.csv r\n";
    script += "SELECT (SELECT count(*) FROM (SELECT * FROM r EXCEPT SELECT * FROM " + expected +
              ")), (SELECT count(*) FROM (SELECT * FROM " + expected +
              " EXCEPT SELECT * FROM r)), (SELECT count(*) FROM r), (SELECT count(*) FROM " +
              expected + ");\n";
    write("script.sql", script);
    const int status = std::system(
        ("cd '" + dir.string() + "' && sqlite3 :memory: <script.sql >sqlite.txt 2>&1").c_str());
    ASSERT_EQ(status, 0) << read("sqlite.txt");
    const std::string counts = read("sqlite.txt");
    const size_t bar = counts.rfind('|');
    ASSERT_NE(bar, std::string::npos) << counts;
    const std::string rows = counts.substr(bar + 1);  // the distinct rows, and a line feed
    EXPECT_EQ(counts, "0|0|" + rows.substr(0, rows.size() - 1) + "|" + rows)
        << counts << "\n"
        << read("r.csv") << "\n"
        << shown << script;
  }
};

TEST_F(Sqlite, JoinsCsvAsSqliteDoes) {
  ASSERT_EQ(std::system("sqlite3 --version >/dev/null 2>&1"), 0)
      << "this test needs sqlite3 (apt-get install sqlite3)";
  std::mt19937 random(27);
  for (int round = 0; round < 150; ++round) {
    const size_t n = 1 + random() % 4;
    std::vector<std::string> args = {"--from=csv", "--to=csv", "-o", "r.csv"};
    std::string script, joined;
    for (size_t t = 0; t < n; ++t) {
      const std::string name = "t" + std::to_string(t);
      write(name + ".csv", randomcsv(random));
      args.push_back(name + ".csv");
      script += ".import --csv " + name + ".csv " + name + "\n";
      joined += (t ? " NATURAL JOIN " : "") + name;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    checkagainst(script, "(SELECT DISTINCT * FROM " + joined + ")", "");
  }
}

// A name as SQL quotes it.
std::string quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

TEST_F(Sqlite, OuterJoinsAsSqliteDoes) {
  ASSERT_EQ(std::system("sqlite3 --version >/dev/null 2>&1"), 0)
      << "this test needs sqlite3 (apt-get install sqlite3)";
  std::mt19937 random(41);
  // Every way of joining: held, spilled at every row, and on threads.
  const std::vector<std::vector<std::string>> ways = {{}, {"-S", "1b"}, {"--parallel=3"}};
  for (int round = 0; round < 240; ++round) {
    const bool full = round % 2 == 1;
    const size_t n = 2 + random() % 3;
    std::vector<std::string> args = {full ? "--full" : "--left", "--from=csv", "--to=csv", "-o",
                                     "r.csv"};
    const std::vector<std::string>& way = ways[static_cast<size_t>(round / 2) % ways.size()];
    args.insert(args.end(), way.begin(), way.end());
    std::string script, joined;
    std::vector<std::string> columns;  // the result's, in natjoin's order
    for (size_t t = 0; t < n; ++t) {
      const std::string name = "t" + std::to_string(t);
      std::vector<std::string> chosen;
      write(name + ".csv", randomcsv(random, &chosen, true));
      for (const std::string& c : chosen)
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
      args.push_back(name + ".csv");
      script += ".import --csv " + name + ".csv " + name + "\n";
      joined += (t ? full ? " NATURAL FULL JOIN " : " NATURAL LEFT JOIN " : "") + name;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // A value a row lacks is NULL to sqlite3 and empty to natjoin.
    std::string values;
    for (const std::string& c : columns)
      values += (values.empty() ? "" : ", ") + ("coalesce(" + quoted(c) + ", '')");
    const std::string expected = "(SELECT DISTINCT " + values + " FROM " + joined + ")";
    std::string inputs;
    for (size_t t = 0; t < n; ++t) inputs += read("t" + std::to_string(t) + ".csv") + "--\n";
    checkagainst(script, expected, inputs);
  }
}

}  // namespace
