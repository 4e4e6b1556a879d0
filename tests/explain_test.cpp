#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/tuning.h"
#include "join/join.h"
#include "join/plan.h"
#include "join/resultcount.h"
#include "read/readinput.h"
#include "report/report.h"
#include "testutil.h"

namespace {

// The distinct rows of each table that take part in no row of the chain
// joined literally from left to right, each joined row carrying the rows it
// was made of: how many for each table, and their blocks.
struct unmatchedrows {
  std::vector<size_t> count;
  std::string blocks;
};

// A row of the chain joined literally: its values, and the row of each
// table it was made of.
struct joinedrow {
  row values;
  std::vector<size_t> made;
};

// The rows of the chain over `tables` (canonical) joined literally from
// left to right.
std::vector<joinedrow> literalchain(const std::vector<table>& tables) {
  std::vector<std::string> name = tables[0].getname();
  std::vector<int32_t> sch = tables[0].getsch();
  std::vector<joinedrow> rows;
  for (size_t i = 0; i < tables[0].getlines().size(); ++i)
    if (tables[0].getline(static_cast<long>(i)).size() >= name.size()) {
      row r = tables[0].getline(static_cast<long>(i)).torow();
      r.resize(name.size());
      rows.push_back({r, {i}});
    }
  for (size_t t = 1; t < tables.size(); ++t) {
    const table& right = tables[t];
    const joinpairs pairs = findpairs(name, sch, right.getname(), right.getsch());
    std::vector<joinedrow> next;
    for (const joinedrow& left : rows)
      for (size_t i = 0; i < right.getlines().size(); ++i) {
        const rowref r = right.getline(static_cast<long>(i));
        if (r.size() < right.getname().size()) continue;
        bool equal = true;
        for (size_t e = 0; e < pairs.left.size(); ++e)
          equal = equal && left.values[pairs.left[e]] == r[pairs.right[e]];
        if (!equal) continue;
        joinedrow j = left;
        for (size_t k = 0; k < right.getname().size(); ++k)
          if (pairs.keep[k]) j.values.emplace_back(r[k]);
        j.made.push_back(i);
        next.push_back(std::move(j));
      }
    for (size_t k = 0; k < right.getname().size(); ++k)
      if (pairs.keep[k]) {
        name.push_back(right.getname()[k]);
        sch.push_back(right.getsch()[k]);
      }
    rows = std::move(next);
  }
  return rows;
}

unmatchedrows unmatchedbymodel(std::vector<table> tables) {
  for (table& t : tables) t.canonicalize();
  const std::vector<joinedrow> rows = literalchain(tables);
  unmatchedrows unmatched;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<bool> taking(tables[t].getlines().size(), false);
    for (const joinedrow& j : rows) taking[j.made[t]] = true;
    unmatched.count.push_back(static_cast<size_t>(std::count(taking.begin(), taking.end(), false)));
    table lost(tables[t].gettablename(), tables[t].getname(), tables[t].getsch());
    for (size_t i = 0; i < taking.size(); ++i)
      if (!taking[i]) lost.addrow(tables[t].getline(static_cast<long>(i)));
    unmatched.blocks += block(lost);
  }
  return unmatched;
}

// The lines --explain gives for `text` on `threads` threads, within the
// budget `b`.
std::vector<std::string> explained(const std::string& text, size_t threads, const budget& b = {}) {
  const budget on{b.bytes, threads};
  std::istringstream in(text);
  report r(readinput(in, on, tempdir()), on, tempdir(), true);
  std::ostringstream out;
  r.write(out);
  return explain(r.facts());
}

// The blocks --unmatched gives for `text` on `threads` threads, within the
// budget `b`.
std::string unmatchedblocks(const std::string& text, size_t threads, const budget& b) {
  const budget on{b.bytes, threads};
  std::istringstream in(text);
  report r(readinput(in, on, tempdir()), on, tempdir(), false, true);
  std::ostringstream out, unmatched;
  r.write(out);
  r.writeunmatched(unmatched);
  return unmatched.str();
}

// A column of a table, and the columns of earlier tables it must equal: in
// the chain joined from left to right, a column pairs with every column of
// the same name and type that an earlier table added to the result.
struct modelcolumn {
  size_t table, index;
  std::vector<std::pair<size_t, size_t>> equals;  // tables and columns
};

std::vector<modelcolumn> modelequalities(const std::vector<table>& tables) {
  std::vector<modelcolumn> columns;
  std::vector<std::pair<size_t, size_t>> kept;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<std::pair<size_t, size_t>> added;
    for (size_t k = 0; k < tables[t].getname().size(); ++k) {
      modelcolumn c{t, k, {}};
      for (const auto& [u, j] : kept)
        if (tables[u].getname()[j] == tables[t].getname()[k] &&
            tables[u].getsch()[j] == tables[t].getsch()[k])
          c.equals.push_back({u, j});
      if (c.equals.empty()) added.push_back({t, k});
      columns.push_back(std::move(c));
    }
    kept.insert(kept.end(), added.begin(), added.end());
  }
  return columns;
}

// The order --explain should give, and the rows of each step: tables in
// groups that equalities link, each begun with its first table and joined
// next with the linked one of fewest distinct rows (the first such); a
// step's rows are the distinct rows, cut to the tables' columns, of the
// join of the tables so far, on the equalities between them.
std::string stepsbymodel(std::vector<table> tables) {
  const size_t n = tables.size();
  for (table& t : tables) t.canonicalize();
  const std::vector<modelcolumn> columns = modelequalities(tables);
  const auto linked = [&](size_t a, size_t b) {
    for (const modelcolumn& c : columns)
      for (const auto& e : c.equals)
        if ((c.table == a && e.first == b) || (c.table == b && e.first == a)) return true;
    return false;
  };
  // Each table's distinct rows cut to its columns, of those long enough.
  std::vector<std::set<row>> cut(n);
  for (size_t t = 0; t < n; ++t)
    for (const row& r : tables[t].getlines().torows())
      if (r.size() >= tables[t].getname().size())
        cut[t].insert(row(r.begin(), r.begin() + static_cast<long>(tables[t].getname().size())));
  std::string text;
  std::vector<bool> done(n, false);
  std::vector<size_t> order;  // of the groups one after another
  for (size_t start = 0; start < n; ++start) {
    if (done[start]) continue;
    std::vector<size_t> group{start};
    done[start] = true;
    for (;;) {
      size_t next = n;
      for (size_t t = 0; t < n; ++t)
        if (!done[t] &&
            std::any_of(group.begin(), group.end(), [&](size_t g) { return linked(g, t); }) &&
            (next == n || tables[t].getlines().size() < tables[next].getlines().size()))
          next = t;
      if (next == n) break;
      done[next] = true;
      group.push_back(next);
    }
    order.insert(order.end(), group.begin(), group.end());
    // The joined rows so far, a row of each table of the group so far.
    std::set<std::vector<row>> joined;
    for (const row& r : cut[start]) joined.insert({r});
    for (size_t k = 0; k < group.size(); ++k) {
      if (k > 0) {
        std::set<std::vector<row>> next;
        for (const std::vector<row>& j : joined)
          for (const row& r : cut[group[k]]) {
            std::vector<row> longer = j;
            longer.push_back(r);
            const auto value = [&](size_t t, size_t index) {
              return longer[std::find(group.begin(), group.end(), t) - group.begin()][index];
            };
            bool meets = true;
            for (const modelcolumn& c : columns)
              for (const auto& [u, j2] : c.equals) {
                const auto in = [&](size_t t) {
                  return std::find(group.begin(), group.begin() + static_cast<long>(k) + 1, t) !=
                         group.begin() + static_cast<long>(k) + 1;
                };
                if (in(c.table) && in(u) && (c.table == group[k] || u == group[k]))
                  meets = meets && value(c.table, c.index) == value(u, j2);
              }
            if (meets) next.insert(std::move(longer));
          }
        joined = std::move(next);
      }
      text +=
          "step " + tables[group[k]].gettablename() + ": " + std::to_string(joined.size()) + "\n";
    }
  }
  // A line says why the tables are joined in another order than the
  // input's, where they are.
  return (std::is_sorted(order.begin(), order.end()) ? "" : "reordered\n") + text;
}

// The steps --explain gives for `text` within the budget `b`, and whether
// it says why the order is not the input's, as stepsbymodel() writes them.
std::string steps(const std::string& text, size_t threads, const budget& b) {
  std::string got;
  for (const std::string& line : explained(text, threads, b)) {
    if (line.rfind("order differs from the input's: ", 0) == 0) got += "reordered\n";
    const size_t at = line.find("step ");
    if (at != 0 && (line.rfind("group ", 0) != 0 || at == std::string::npos)) continue;
    const size_t name = line.find(": ", at) + 2;
    const size_t end = line.find(' ', name) == std::string::npos
                           ? line.find(':', name)
                           : std::min(line.find(':', name), line.find(' ', name));
    const std::string rows = line.substr(line.rfind(": ") + 2);
    got += "step " + line.substr(name, end - name) + ": " + rows.substr(0, rows.find(' ')) + "\n";
  }
  return got;
}

// Checks the rows in no result row that --explain counts and --unmatched
// writes for `tables`, within the budget `b`, against the literal chain.
void checkunmatched(const std::vector<table>& tables, const budget& b) {
  const std::string text = inputof(tables);
  SCOPED_TRACE(text);
  const unmatchedrows model = unmatchedbymodel(tables);
  const std::vector<size_t>& expected = model.count;
  std::string want;
  for (size_t t = 0; t < tables.size(); ++t) {
    table sorted = tables[t];
    sorted.canonicalize();
    want += "table t" + std::to_string(t) + ": " + std::to_string(expected[t]) + " of " +
            std::to_string(sorted.getlines().size()) + "\n";
  }
  for (size_t threads : {1, 3}) {
    const tuningguard small(tuning::scaled(2));
    std::string got;
    for (const std::string& line : explained(text, threads, b))
      if (line.find("in no result row") != std::string::npos)
        got += line.substr(0, line.find(" distinct")) + "\n";
    ASSERT_EQ(got, want) << threads << " threads, a budget of " << b.bytes;
    ASSERT_EQ(steps(text, threads, b), stepsbymodel(tables))
        << threads << " threads, a budget of " << b.bytes;
    // The result's rows before it is written: exactly, or at least as many.
    const std::vector<std::string> lines = explained(text, threads, b);
    const std::string before = "result before writing: ";
    const auto sized = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(before, 0) == 0;
    });
    ASSERT_NE(sized, lines.end());
    const std::string result = lines.back().substr(lines.back().find(' ') + 1);
    const std::string count = sized->substr(before.size());
    if (count.rfind("at most ", 0) == 0)
      EXPECT_GE(std::stoull(count.substr(8)), std::stoull(result)) << *sized;
    else
      EXPECT_EQ(count, result);
    ASSERT_TRUE(sametext(unmatchedblocks(text, threads, b), model.blocks))
        << threads << " threads, a budget of " << b.bytes;
  }
}

// The lines --explain gives but those of the strategy, the temporary files
// and the result's size before it is written, which alone depend on the
// budget.
std::string factsbut(const std::string& text, size_t threads, const budget& b) {
  std::string facts;
  for (const std::string& line : explained(text, threads, b))
    if (line.rfind("strategy:", 0) != 0 && line.rfind("parts:", 0) != 0 &&
        line.rfind("temporary files:", 0) != 0 && line.rfind("result before writing:", 0) != 0)
      facts += line + "\n";
  return facts;
}

// Two to four random tables, each with a row at least.
std::vector<table> randomchain(std::mt19937& random) {
  std::vector<table> tables;
  for (size_t n = 2 + random() % 3; tables.size() < n;) {
    table t = randomtable(random, "t" + std::to_string(tables.size()));
    if (t.getlines().size() == 0) t.addrow(row(t.getname().size(), "1"));
    tables.push_back(std::move(t));
  }
  return tables;
}

TEST(ResultCount, CountsTheRowsOfTheLiteralChainExactlyWhereTheLinksAreATree) {
  std::mt19937 random(2031);
  size_t exact = 0, bounded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<table> tables = round % 3 == 2 ? prefixtables(random) : randomchain(random);
    for (table& t : tables) t.canonicalize();
    SCOPED_TRACE(inputof(tables));
    std::set<row> distinct;
    for (const joinedrow& j : literalchain(tables)) distinct.insert(j.values);
    const resultcount count = countresult(planjoin(tables), tables);
    ASSERT_FALSE(count.toomany);
    if (count.exact) {
      ++exact;
      ASSERT_EQ(count.rows, distinct.size());
    } else {
      ++bounded;
      ASSERT_GE(count.rows, distinct.size());
    }
  }
  // Both kinds of shape are met often enough to be worth the rounds.
  EXPECT_GT(exact, 1000u);
  EXPECT_GT(bounded, 50u);
}

TEST(ResultCount, KnowsAResultPastWhat64BitsCount) {
  // 70 tables of two rows that all join on one column: 2^70 rows.
  std::vector<table> tables;
  for (int i = 0; i < 70; ++i) {
    tables.push_back(columnsof("t" + std::to_string(i), {"k", "v" + std::to_string(i)}));
    tables.back().addrow({"1", "1"});
    tables.back().addrow({"1", "2"});
  }
  const resultcount count = countresult(planjoin(tables), tables);
  EXPECT_TRUE(count.toomany);
  EXPECT_TRUE(count.exact);
  // One more table without the value empties it, however large it was.
  tables.push_back(columnsof("u", {"k"}));
  tables.back().addrow({"2"});
  const resultcount none = countresult(planjoin(tables), tables);
  EXPECT_FALSE(none.toomany);
  EXPECT_EQ(none.rows, 0u);
}

TEST(Explain, CountsTheRowsThatTakePartInNoResultRowAsTheLiteralChainDoes) {
  std::mt19937 random(2028);
  for (int round = 0; round < 1500; ++round) {
    const std::vector<table> tables = randomchain(random);
    checkunmatched(tables, {});
  }
}

TEST(Explain, CountsThemTooWhereSpilledTablesAreJoinedByMerging) {
  std::mt19937 random(2029);
  for (int round = 0; round < 500; ++round) {
    std::vector<table> tables = prefixtables(random);
    for (table& t : tables)
      if (t.getlines().size() == 0) t.addrow(row(t.getname().size(), "1"));
    // A budget of a byte spills every table of two rows or more.
    checkunmatched(tables, budget{1});
    // Every fact but the strategy and the temporary files is the same as in
    // memory, the rows of each step too.
    ASSERT_EQ(factsbut(inputof(tables), 3, budget{1}), factsbut(inputof(tables), 1, {}));
  }
}

TEST(Explain, CountsThemTooWhereSpilledTablesAreJoinedInParts) {
  std::mt19937 random(2030);
  size_t inparts = 0;
  for (int round = 0; round < 300; ++round) {
    const std::vector<table> tables = randomchain(random);
    const std::string text = inputof(tables);
    SCOPED_TRACE(text);
    const std::string inmemory = factsbut(text, 1, {});
    // A byte splits every class again and halves every join; a few hundred
    // bytes hold some tables whole and read others in pieces.
    for (const size_t bytes : {size_t{1}, size_t{300}, size_t{3000}}) {
      const budget small{bytes};
      const tuningguard pieces(tuning::scaled(2));
      std::istringstream in(text);
      report r(readinput(in, small, tempdir()), small, tempdir(), true);
      std::ostringstream out;
      r.write(out);
      if (r.plan().how == strategy::inparts) {
        ++inparts;
        // Before it is written, the result is known to have at most the
        // rows of the runs.
        const std::string result = explain(r.facts()).back();
        ASSERT_TRUE(r.size().resultknown);
        EXPECT_GE(r.size().rows, std::stoull(result.substr(result.find(' ') + 1)));
      }
      ASSERT_EQ(factsbut(text, 3, small), inmemory) << "a budget of " << bytes;
    }
    checkunmatched(tables, budget{300});
  }
  // The rounds are worth their time only where the tables were joined in
  // parts.
  EXPECT_GT(inparts, 300u);
}

}  // namespace
