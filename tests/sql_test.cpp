// The script --sql writes, run by the engine it is for, against the rows
// natjoin writes for the same files: value for value and in order. An
// engine that is not here is skipped, saying so: .ci/run installs all four
// (sqlite3; PostgreSQL, with a server on a local socket named by
// NATJOIN_PGHOST; DuckDB and chDB from npm on NODE_PATH).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "clifixture.h"
#include "randomcsv.h"

namespace {

// The records of a CSV text, each as its fields.
std::vector<std::vector<std::string>> parsecsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

class Sql : public Cli {
 protected:
  // The command that runs a script of `dialect` in the scratch directory,
  // or nothing, with why, where the engine is not here.
  std::string engine(const std::string& dialect, std::string& missing) {
    const std::string tests = std::string(NATJOIN_SOURCE_DIR) + "/tests/engines/";
    if (dialect == "sqlite") {
      if (std::system("sqlite3 --version >/dev/null 2>&1") == 0) return "sqlite3 :memory: <";
      missing = "sqlite3 is not installed";
    } else if (dialect == "postgres") {
      const char* host = std::getenv("NATJOIN_PGHOST");
      const std::string psql =
          std::string("psql -X -q -h '") + (host ? host : "") + "' -U postgres -d postgres";
      if (host && std::system((psql + " -c 'SELECT 1' >/dev/null 2>&1").c_str()) == 0)
        return psql + " -f";
      missing = "no PostgreSQL server: set NATJOIN_PGHOST to the directory of its socket";
    } else {
      const std::string module = dialect == "duckdb" ? "@duckdb/node-api" : "chdb";
      // ClickHouse's thread pools take a descriptor each for their events.
      struct rlimit files;
      if (dialect == "clickhouse" && getrlimit(RLIMIT_NOFILE, &files) == 0 &&
          files.rlim_max < 256) {
        missing = "chDB needs more open files than the limit of " +
                  std::to_string(files.rlim_max) + " allows";
        return "";
      }
      if (std::system(("node -e \"require('" + module + "')\" >/dev/null 2>&1").c_str()) == 0)
        return "node '" + tests + (dialect == "duckdb" ? "duckdb.js" : "chdb.js") + "'";
      missing = "node cannot find the npm package " + module + " (on NODE_PATH)";
    }
    return "";
  }

  // Checks that the script of `dialect` for `args` gives, run by its
  // engine, the rows natjoin gives; false where the engine is not here.
  bool sameasengine(const std::string& dialect, const std::vector<std::string>& args) {
    std::string missing;
    const std::string command = engine(dialect, missing);
    if (command.empty()) {
      skipped = missing;
      return false;
    }
    std::vector<std::string> joined{"--to=csv", "-o", "natjoin.csv"};
    joined.insert(joined.end(), args.begin(), args.end());
    outcome r = run(joined);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> scripted{"--sql=" + dialect, "-o", "script.sql"};
    scripted.insert(scripted.end(), args.begin(), args.end());
    r = run(scripted);
    EXPECT_EQ(r.status, 0) << r.err;
    const int status = std::system(
        ("cd '" + dir.string() + "' && " + command + " script.sql >engine.csv 2>&1").c_str());
    EXPECT_EQ(status, 0) << read("engine.csv") << read("script.sql");
    std::vector<std::vector<std::string>> want = parsecsv(read("natjoin.csv")),
                                          got = parsecsv(read("engine.csv"));
    // The header: natjoin's column names (ClickHouse numbers a name met
    // again); sqlite3 writes none for no rows.
    if (!got.empty()) {
      if (dialect != "clickhouse") {
        EXPECT_EQ(got.front(), want.front()) << read("script.sql");
      }
      got.erase(got.begin());
    }
    want.erase(want.begin());
    EXPECT_EQ(got, want) << read("natjoin.csv") << "\n"
                         << read("engine.csv") << "\n"
                         << read("script.sql");
    return true;
  }

  std::string skipped;
};

const char* const dialects[] = {"sqlite", "postgres", "duckdb", "clickhouse"};

TEST_F(Sql, EachEngineJoinsAsNatjoinDoes) {
  std::mt19937 random(53);
  const std::vector<std::vector<std::string>> steering = {
      {}, {"--left"}, {"--full"}, {"--on=a"}, {"--left", "--on=b"}};
  for (const char* dialect : dialects) {
    SCOPED_TRACE(dialect);
    bool ran = true;
    for (int round = 0; round < 40 && ran; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<std::string> args = steering[static_cast<size_t>(round) % steering.size()];
      args.push_back("--from=csv");
      const size_t n = 1 + random() % 3;
      bool named = args.size() < 2 || args[args.size() - 2].rfind("--on=", 0) != 0;
      for (size_t t = 0; t < n; ++t) {
        const std::string name = "t" + std::to_string(t) + ".csv";
        std::vector<std::string> chosen;
        write(name, randomcsv(random, &chosen, true));
        for (const std::string& c : chosen) named = named || args.end()[-1] == "--on=" + c;
        args.push_back(name);
      }
      // A name --on gives must pair two tables' columns.
      if (!named) continue;
      if (run(std::vector<std::string>(args.begin(), args.end())).status == 2) continue;
      ran = sameasengine(dialect, args);
    }
    if (!ran) std::cout << "[  SKIPPED ] " << dialect << ": " << skipped << "\n";
  }
}

TEST_F(Sql, ColumnsOfOneNameButOtherTypesStayApart) {
  // k is int in a and char(3) in b: they do not pair, and both stay; v is
  // char(2) in both, whatever the values hold, and pairs.
  write("a.csv", "k int,v char(2)\n1,x\n2,y\n01,z\n");
  write("b.csv", "k char(3),v char(2),w\n1,x,p\n2,q,r\n");
  write("c.csv", "w,k int\np,1\nr,2\n");
  for (const char* dialect : dialects)
    for (const std::vector<std::string>& steering :
         {std::vector<std::string>{}, {"--left"}, {"--full"}}) {
      SCOPED_TRACE(std::string(dialect) + " " + ::testing::PrintToString(steering));
      std::vector<std::string> args = steering;
      args.insert(args.end(), {"--from=csv", "a.csv", "b.csv", "c.csv"});
      if (!sameasengine(dialect, args)) {
        std::cout << "[  SKIPPED ] " << dialect << ": " << skipped << "\n";
        break;
      }
    }
}

TEST_F(Sql, NamesAndPathsThatHoldQuotesStayNames) {
  // Column names and file names with quotes, backslashes, semicolons and
  // line feeds: the script reads exactly these files and columns.
  const std::vector<std::string> odd = {"it's",       "a\"b",       "back\\slash",
                                        "semi;colon", "two\nlines", "`tick`"};
  fs::create_directory(dir / "we'ird; \"dir\\");
  std::mt19937 random(7);
  for (const char* dialect : dialects) {
    SCOPED_TRACE(dialect);
    std::vector<std::string> args{"--from=csv"};
    for (const char* file : {"we'ird; \"dir\\/a'b.csv", "we'ird; \"dir\\/c;d.csv"}) {
      write(file, randomcsv(random, nullptr, false, odd));
      args.push_back(file);
    }
    if (!sameasengine(dialect, args))
      std::cout << "[  SKIPPED ] " << dialect << ": " << skipped << "\n";
  }
  // A file name with a line break: quoted for every engine but psql, whose
  // \copy reads its name to the line's end, and which is refused.
  write("new\nline.csv", "k,v\n1,2\n");
  for (const char* dialect : dialects) {
    SCOPED_TRACE(dialect);
    if (std::string(dialect) == "postgres") {
      const outcome r = run({"--sql=postgres", "--from=csv", "new\nline.csv"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "natjoin: new\\x0aline.csv: psql's \\copy cannot read a file whose name "
                "holds a line break\n");
    } else if (!sameasengine(dialect, {"--from=csv", "new\nline.csv"})) {
      std::cout << "[  SKIPPED ] " << dialect << ": " << skipped << "\n";
    }
  }
}

TEST_F(Sql, NativeInputIsRefusedWithTheWayToCsv) {
  write("in.txt", "j(a)\nt(x int)\n1\n");
  const outcome r = run({"--sql=sqlite", "in.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--sql reads CSV and TSV files, not the native input 'in.txt'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(run({"--sql=oracle", "--from=csv", "in.txt"}).status, 2);
}

}  // namespace
