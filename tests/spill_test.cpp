#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "base/tuning.h"
#include "join/plan.h"
#include "join/stepchain.h"
#include "read/readingbudget.h"
#include "report/report.h"
#include "rows/runs.h"
#include "testutil.h"

namespace {

std::string reportof(const std::string& text, const budget& b, size_t threads = 1,
                     bool explaining = false) {
  const budget on{b.bytes, threads};
  std::istringstream in(text);
  std::ostringstream out;
  report(readinput(in, on, tempdir()), on, tempdir(), explaining).write(out);
  return out.str();
}

// An input of one to three tables whose rows repeat often and now and then
// have too few or too many values.
std::string randominput(std::mt19937& random) {
  std::string text = "h(";
  const size_t tables = 1 + random() % 3;
  text += std::string(tables - 1, ',') + ")\n";
  for (size_t t = 0; t < tables; ++t) {
    table shape = randomtable(random, "t" + std::to_string(t));
    text += shape.gettablename() + "(";
    for (size_t j = 0; j < shape.getname().size(); ++j)
      text +=
          (j > 0 ? ", " : "") + shape.getname()[j] + (shape.getsch()[j] > 0 ? " char(2)" : " int");
    text += ")\n";
    for (size_t rows = random() % 300; rows > 0; --rows) {
      size_t width = shape.getname().size();
      if (random() % 10 == 0) width = random() % (width + 2);
      for (size_t j = 0; j < width; ++j) text += (j > 0 ? ", " : "") + std::to_string(random() % 7);
      text += width == 0 ? " \n" : "\n";
    }
    text += "\n";
  }
  return text;
}

TEST(Spill, SpilledTablesGiveTheReportOfTheRunInMemory) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    const std::string input = randominput(random);
    SCOPED_TRACE(input);
    const std::string expected = reportof(input, {});
    for (size_t bytes : {size_t{1}, size_t{300}, size_t{5000}})
      ASSERT_EQ(reportof(input, budget{bytes}), expected) << bytes << " bytes";
    // Every other input on three threads, within the least budget, and,
    // with pieces small enough to share the reading and writing, within a
    // small one and one the rows fit.
    if (round % 2 == 1) continue;
    ASSERT_EQ(reportof(input, budget{1}, 3), expected) << "a byte, 3 threads";
    const tuningguard small(tuning::scaled(16));
    for (size_t bytes : {size_t{10} << 10, size_t{10} << 20})
      ASSERT_EQ(reportof(input, budget{bytes}, 3), expected) << bytes << " bytes, 3 threads";
  }
}

TEST(Spill, TablesThatBeginWithTheirJoinColumnsAreMergedAsTheyAreWritten) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const std::string input = inputof(prefixtables(random));
    SCOPED_TRACE(input);
    const std::string expected = reportof(input, {});
    for (size_t bytes : {size_t{1}, size_t{300}, size_t{5000}})
      ASSERT_EQ(reportof(input, budget{bytes}), expected) << bytes << " bytes";
  }
}

TEST(Spill, LargeSpilledTablesAreMergedInRangesSideBySide) {
  // Three tables of 20,000 rows that begin with k, a seventh of them with
  // k = 0, some rows short of a value, some with one more: spilled, their
  // blocks and their join are merged in ranges of rows, or of k, on four
  // threads, within budgets that hold the rows of k = 0 or not.
  std::mt19937 random(41);
  std::string input = "h(a, b, c)\n";
  for (const char* schema : {"a(k int, v char(4))", "b(k int, w int)", "c(k int, x int)"}) {
    input += std::string(schema) + "\n";
    for (int i = 0; i < 20000; ++i) {
      input += std::to_string(i % 7 == 0 ? 0 : random() % 3000);
      if (i % 97 != 0)
        input += schema[0] == 'a' ? ", v" + std::to_string(i % 13) : ", " + std::to_string(i % 11);
      if (i % 89 == 0) input += ", 1";
      input += "\n";
    }
    input += "\n";
  }
  const std::string expected = reportof(input, {});
  for (size_t bytes : {size_t{1} << 20, size_t{8} << 20})
    for (size_t threads : {1, 4})
      // Compared whole: a diff of reports this large takes too long to show.
      EXPECT_TRUE(reportof(input, budget{bytes}, threads) == expected)
          << bytes << " bytes, " << threads << " threads";
}

// The rows of a table of columns k and v: `rows` rows, the first `hot` of
// them with k = 0, the others with k and v from a count.
std::string rowsof(const std::string& schema, int rows, int hot) {
  std::string text = schema + "\n";
  for (int i = 0; i < rows; ++i)
    text += std::to_string(i < hot ? 0 : i) + ", " + std::to_string(i * 7 % 1000) + "\n";
  return text + "\n";
}

TEST(Spill, JoinsTooLargeForTheBudgetAreReadInPieces) {
  struct piececase {
    const char* name;
    std::string input;
    size_t bytes;
  };
  // Rows of columns j and k, 4 of them with k below 10000.
  std::string rarematches = "b(j int, k int)\n";
  for (int i = 0; i < 10000; ++i)
    rarematches += std::to_string(i) + ", " + std::to_string(i % 2500 == 0 ? i : 100000 + i) + "\n";
  rarematches += "\n";
  // Rows of columns x and z, one of them with x below 500.
  std::string onematch = "c(x int, z int)\n";
  for (int i = 0; i < 500; ++i)
    onematch += std::to_string(i == 0 ? 0 : 100000 + i) + ", " + std::to_string(i) + "\n";
  onematch += "\n";
  // People in three countries, and twenty cities in each: a join of 20,000
  // rows from 1,060.
  std::string people = "a(p int, c int)\n", cities = "b(c int, x int)\n";
  for (int i = 0; i < 1000; ++i) people += std::to_string(i) + ", " + std::to_string(i % 3) + "\n";
  for (int i = 0; i < 60; ++i) cities += std::to_string(i % 3) + ", " + std::to_string(i) + "\n";
  const piececase cases[] = {
      {"a join whose frequent values give more rows than the budget holds, halved until they fit",
       "h(a, b)\n" + people + "\n" + cities + "\n", 100000},
      {"a product of a spilled table and a join of small ones, the spilled one read in pieces",
       "h(a, b, c)\n" + rowsof("a(k int, v int)", 2000, 0) + rowsof("b(x int, y int)", 3, 0) +
           rowsof("c(x int, z int)", 3, 0),
       40000},
      {"a product whose small tables come first",
       "h(b, c, a)\n" + rowsof("b(x int, y int)", 3, 0) + rowsof("c(x int, z int)", 3, 0) +
           rowsof("a(k int, v int)", 2000, 0),
       40000},
      {"a chain whose classes each leave a table too large to hold, split a class at a time",
       "h(a, b, c)\n" + rowsof("a(k int, v int)", 10000, 0) + rowsof("b(j int, k int)", 10000, 0) +
           rowsof("c(j int, w int)", 10000, 0),
       200000},
      {"a join of spilled tables and a product with another, each part read in pieces",
       "h(a, b, c)\n" + rowsof("a(k int, v int)", 10000, 0) + rarematches +
           rowsof("c(x int, y int)", 10000, 0),
       200000},
      {"a product of a spilled table with held tables that take more than half the budget",
       "h(b, c, a)\n" + rowsof("b(x int, y int)", 500, 0) + onematch +
           rowsof("a(k int, v int)", 4000, 0),
       100000},
      {"a join whose part of one frequent value is joined in pieces",
       "h(a, b)\n" + rowsof("a(k int, v int)", 400, 300) + rowsof("b(w int, k int)", 60, 0), 3000},
  };
  for (const piececase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = reportof(c.input, {});
    EXPECT_EQ(reportof(c.input, budget{c.bytes}), expected);
    // On four threads, the parts of a class that holds every table are
    // joined side by side, each within a quarter of the budget.
    EXPECT_EQ(reportof(c.input, budget{c.bytes}, 4), expected);
  }
}

TEST(Spill, PathsOfTablesThatDoNotSplitOnceAreJoinedAStepAtATime) {
  // Tables t_i(k_i, k_i+1, v_i), each linked to the next only: no class of
  // equal columns leaves the others small enough to hold, so the join goes
  // a table at a time, counted (--explain) or not. Values from few, rows
  // repeated, some too short.
  std::mt19937 random(5);
  for (int round = 0; round < 16; ++round) {
    const size_t tables = 3 + random() % 3;
    std::string input = "h(" + std::string(tables - 1, ',') + ")\n";
    for (size_t t = 0; t < tables; ++t) {
      const std::string i = std::to_string(t), next = std::to_string(t + 1);
      input += "t" + i + "(k" + i + " int, k" + next + " int, v" + i + " char(2))\n";
      for (size_t rows = 10 + random() % 40; rows > 0; --rows) {
        const size_t width = random() % 12 == 0 ? random() % 3 : 3;
        const std::string values[] = {
            std::to_string(random() % 6), std::to_string(random() % 6),
            "'" + std::string(1, static_cast<char>('a' + random() % 3)) + "'"};
        for (size_t j = 0; j < width; ++j) input += (j > 0 ? ", " : "") + values[j];
        input += width == 0 ? " \n" : "\n";
      }
      input += "\n";
    }
    SCOPED_TRACE(input);
    const std::string expected = reportof(input, {});
    {
      // Within a byte every table spills, and the join goes a step at a
      // time; within more, it may go so or in parts.
      const budget least{1};
      std::istringstream in(input);
      inputdata data = readinput(in, least, tempdir());
      for (table& t : data.tables) t.canonicalize(1);
      ASSERT_TRUE(stepchain::suits(planjoin(data.tables), data.tables, least));
    }
    for (size_t bytes : {size_t{1}, size_t{2000}}) {
      const budget b{bytes};
      ASSERT_EQ(reportof(input, b), expected) << bytes << " bytes";
      ASSERT_EQ(reportof(input, b, 3), expected) << bytes << " bytes, 3 threads";
      ASSERT_EQ(reportof(input, b, 1, true), expected) << bytes << " bytes, counted";
    }
  }
}

TEST(Spill, TablesHeldLeaveTheNextTableRoomForRuns) {
  // Two tables held whole leave the third less than an eighth of the
  // budget: the larger is written out first, so that the third does not
  // write a run every row or two.
  budget b;
  b.bytes = size_t{4} << 20;
  readingbudget memory(b, tempdir());
  std::vector<table> tables;
  const auto read = [&](const char* name, auto enough) {
    tables.emplace_back(name, std::vector<std::string>{"k", "v"}, std::vector<int32_t>{0, 0});
    memory.limit(tables);
    table& t = tables.back();
    for (int i = 0; !enough(t); ++i) t.addrow({std::to_string(i), "a value of some length"});
    memory.done(tables);
  };
  read("a", [&](const table& t) { return t.memory() >= b.bytes / 2; });
  read("b", [&](const table& t) { return t.memory() + b.bytes / 16 >= t.memorylimit(); });
  ASSERT_FALSE(tables[0].spilled());
  ASSERT_FALSE(tables[1].spilled());
  read("c", [&](const table& t) { return t.rowsadded() == 1000; });
  EXPECT_TRUE(tables[0].spilled());
  EXPECT_FALSE(tables[1].spilled());
  EXPECT_GE(tables[2].memorylimit(), b.bytes / 8);
  EXPECT_FALSE(tables[2].spilled());
}

TEST(Spill, RunsReadBackAsWritten) {
  // A record's ends take 1, 2 or 4 bytes as its values take up to 255 bytes,
  // up to 65,535, or more, and its head 1 byte for up to 31 values, else 5:
  // rows on each side of those bounds, among others, and a record of one
  // byte last.
  const std::vector<row> rows = {
      {"x", std::string(200000, 'y')},  // larger than a reader's buffer
      {},
      {"", "z"},
      {std::string(255, 'a')},
      {std::string(200, 'b'), std::string(56, 'c')},
      {"", std::string(65535, 'd'), ""},
      {std::string(65535, 'e'), "f"},
      row(300, "g"),
      row(70000, ""),
      row(31, "h"),
      row(32, "i"),
      {},
  };
  spillfile file(tempdir());
  table t("t", {"a"}, {0});
  for (const row& r : rows) t.addrow(r);
  EXPECT_EQ(t.getlines().torows(), rows);
  for (size_t i = 0; i < rows.size(); ++i) appendrow(file, t.getline(static_cast<long>(i)));
  file.flush();
  runreader reader({&file, 0, file.size()}, 16);
  for (const row& r : rows) {
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.row().torow(), r);
  }
  EXPECT_FALSE(reader.next());
}

TEST(Spill, TemporaryFilesWrittenByTurnsKeepTheirOwnBytes) {
  // Temporary files of a directory share its few files as extents: more
  // files than it has, written by turns through buffers of different
  // sizes, one let go in the middle and made anew, each read back whole
  // and across the ends of its extents.
  const std::string dir = tempdir();
  constexpr size_t count = 12;
  std::mt19937 random(3);
  std::vector<std::unique_ptr<spillfile>> files;
  std::vector<std::string> bytes(count);
  for (size_t f = 0; f < count; ++f)
    files.push_back(std::make_unique<spillfile>(dir, size_t{1} << (2 + random() % 12)));
  const auto write = [&](size_t f, size_t n) {
    std::string more;
    for (size_t i = 0; i < n; ++i) more += static_cast<char>('a' + random() % 26);
    files[f]->append(more.data(), more.size());
    if (random() % 2 == 0) files[f]->flush();
    bytes[f] += more;
  };
  const auto readback = [&](size_t f) {
    files[f]->flush();
    std::string whole(bytes[f].size() + 10, '\0');
    whole.resize(files[f]->readat(whole.data(), whole.size(), 0));
    EXPECT_EQ(whole, bytes[f]) << "file " << f;
    for (uint64_t at : {uint64_t{0}, uint64_t{5}, bytes[f].size() / 2}) {
      std::string part(37, '\0');
      part.resize(files[f]->readat(part.data(), part.size(), at));
      EXPECT_EQ(part, bytes[f].substr(at, 37)) << "file " << f << " from " << at;
    }
  };
  for (size_t turn = 0; turn < 50 * count; ++turn) {
    write(turn % count, 1 + random() % 300);
    if (turn == 25 * count) {
      readback(1);
      files[1] = std::make_unique<spillfile>(dir);
      bytes[1].clear();
    }
  }
  for (size_t f = 0; f < count; ++f) readback(f);
}

TEST(Spill, TheCheckBeforeTheFirstTemporaryFileIsMadeOnce) {
  // Made once, before the file; what it throws stops the file, and it is
  // not made again; unset, nothing is made.
  int checks = 0;
  spillfile::beforefirst([&] {
    ++checks;
    throw std::runtime_error("no room");
  });
  EXPECT_THROW(spillfile{tempdir()}, std::runtime_error);
  EXPECT_EQ(checks, 1);
  { spillfile made(tempdir()); }
  EXPECT_EQ(checks, 1);
  spillfile::beforefirst([&] { ++checks; });
  spillfile::beforefirst({});
  { spillfile made(tempdir()); }
  EXPECT_EQ(checks, 1);
}

TEST(Spill, WhatAStageExpectsToWriteIsWeighedWhereAskedFor) {
  // The weighing gets the bytes, and what it throws comes out of expect();
  // unset, nothing is weighed.
  uint64_t weighed = 0;
  spillfile::onexpected([&](uint64_t bytes) {
    weighed = bytes;
    throw std::runtime_error("no room");
  });
  EXPECT_THROW(spillfile::expect(12345), std::runtime_error);
  EXPECT_EQ(weighed, 12345u);
  spillfile::onexpected({});
  spillfile::expect(1);
  EXPECT_EQ(weighed, 12345u);
}

TEST(Spill, RunsAddedOneByOneStayFewAndMergeToTheirRows) {
  // 10,000 runs of a row each, values from 0 to 2,999: merged as they come,
  // fewer than mergefanin a level are left, and they hold each value once.
  spillfile file(tempdir());
  std::vector<sortedrun> runs;
  std::vector<size_t> levels;
  std::vector<std::unique_ptr<spillfile>> levelfiles;
  std::mt19937 random(12);
  std::set<std::string> values;
  for (int i = 0; i < 10000; ++i) {
    const std::string value = std::to_string(random() % 3000);
    values.insert(value);
    const uint64_t begin = file.size();
    appendvalues(file, std::vector<std::string_view>{value});
    file.flush();
    stackrun(runs, levels, levelfiles, tempdir(), 1, {&file, begin, file.size()});
  }
  EXPECT_LT(runs.size(), 3 * mergefanin);
  EXPECT_LE(levelfiles.size(), 2u);
  std::vector<std::string> merged;
  mergeruns(runs, 1 << 20, [&](rowref r) { merged.emplace_back(r[0]); });
  EXPECT_EQ(merged, std::vector<std::string>(values.begin(), values.end()));
}

TEST(Spill, RunsMergedAheadOfTheirReaderAreTheRunsMerged) {
  // Runs of rows that repeat within and across them, some rows larger than
  // a batch, merged ahead through the least buffers and by the reader; a
  // reader that stops early ends the merge, and no runs merge to none.
  spillfile file(tempdir());
  std::vector<sortedrun> runs;
  std::mt19937 random(5);
  for (int r = 0; r < 7; ++r) {
    table t("t", {"a", "b"}, {0, 0});
    for (int i = 0; i < 3000; ++i) {
      const size_t wide = random() % 500 == 0 ? 200000 : random() % 40;
      t.addrow({std::to_string(random() % 5000), std::string(wide, 'v')});
    }
    t.canonicalize();
    const uint64_t begin = file.size();
    for (size_t i = 0; i < t.getlines().size(); ++i)
      appendrow(file, t.getline(static_cast<long>(i)));
    runs.push_back({&file, begin, file.size()});
  }
  file.flush();
  std::vector<row> merged, ahead;
  mergeruns(runs, 1, [&](rowref r) { merged.push_back(r.torow()); });
  for (mergedahead rows(runs, 1); rows.next();) ahead.push_back(rows.row().torow());
  EXPECT_EQ(ahead, merged);
  {
    mergedahead rows(runs, 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rows.next());
  }
  mergedahead none({}, 1);
  EXPECT_FALSE(none.next());
  EXPECT_FALSE(none.next());
}

TEST(Spill, RunsCutIntoRangesMergeToTheRunsMerged) {
  // Seven runs of rows that repeat within and across them, many sharing
  // their first words, some shorter or longer than the columns: cut at
  // rows, or at first values only, the ranges merged one after another
  // are the runs merged, and no row, nor first value, is in two of them.
  spillfile file(tempdir());
  std::vector<sortedrun> runs;
  std::mt19937 random(31);
  for (int r = 0; r < 7; ++r) {
    table t("t", {"a", "b"}, {1, 0});
    for (int i = 0; i < 5000; ++i) {
      std::vector<std::string> values{"prefix of the key " + std::to_string(random() % 400)};
      if (random() % 20 != 0) values.push_back(std::to_string(random() % 50));
      if (random() % 20 == 0) values.push_back("past");
      t.addrow(std::vector<std::string_view>(values.begin(), values.end()));
    }
    t.canonicalize();
    const uint64_t begin = file.size();
    runmarker marks;
    appendrecords(file, tablerows{t}, 3, &marks);
    runs.push_back({&file, begin, file.size(), marks.done()});
  }
  file.flush();
  ASSERT_TRUE(marked(runs));
  std::vector<row> merged;
  mergeruns(runs, 1, [&](rowref r) { merged.push_back(r.torow()); });
  const std::vector<std::string> cuts = runcuts(runs, 20, 3);
  EXPECT_GT(cuts.size(), 10u);
  const auto inranges = [&](auto before) {
    std::vector<row> all;
    std::vector<std::vector<row>> each;
    for (const std::vector<sortedrun>& range : cutruns(runs, cuts, 3, before)) {
      each.emplace_back();
      mergeruns(range, 1, [&](rowref r) { each.back().push_back(r.torow()); });
      all.insert(all.end(), each.back().begin(), each.back().end());
    }
    EXPECT_EQ(all, merged);
    return each;
  };
  const auto byrow = inranges([](rowref r, rowref cut) { return comparerows(r, cut) < 0; });
  EXPECT_EQ(byrow.size(), cuts.size() + 1);
  const auto byvalue =
      inranges([](rowref r, rowref cut) { return comparevalues(r[0], cut[0]) < 0; });
  for (size_t k = 1; k < byvalue.size(); ++k) {
    if (!byvalue[k - 1].empty() && !byvalue[k].empty()) {
      EXPECT_NE(byvalue[k - 1].back()[0], byvalue[k].front()[0]);
    }
  }
  // Written in ranges on three threads, the block is the block of one
  // merge, and the rows as many.
  const std::vector<int32_t> sch{1, 0};
  std::ostringstream one, three;
  const uint64_t rows = writestream(
      one, "t", {"a", "b"}, sch, [&](auto put) { mergeruns(runs, 1, put); }, 1);
  EXPECT_EQ(writemerged(three, "t", {"a", "b"}, sch, runs, 1 << 20, 3), rows);
  EXPECT_EQ(rows, merged.size());
  // Compared whole: a diff of blocks this large takes too long to show.
  EXPECT_TRUE(three.str() == one.str());
  // Within buffers that keep the cuts to a few, each range holds many
  // times its share, and goes out as it is merged once its turn comes.
  std::ostringstream few;
  EXPECT_EQ(writemerged(few, "t", {"a", "b"}, sch, runs, 40000, 3), rows);
  EXPECT_TRUE(few.str() == one.str());
}

TEST(Spill, RunsReadBackInBatchesOfWholeRecords) {
  spillfile file(tempdir());
  table t("t", {"a", "b"}, {0, 0});
  for (int i = 0; i < 300; ++i)
    t.addrow({std::to_string(i), std::string(static_cast<size_t>(i % 7 == 0 ? 500 : i % 5), 'v')});
  for (size_t i = 0; i < t.getlines().size(); ++i) appendrow(file, t.getline(static_cast<long>(i)));
  file.flush();
  // Batches and single rows taken in turns, through a buffer smaller than
  // some rows.
  runreader reader({&file, 0, file.size()}, 64);
  std::vector<row> got;
  for (bool batch = true;; batch = !batch) {
    if (batch) {
      const records rows = reader.nextrecords();
      if (rows.count == 0) break;
      size_t n = 0;
      forrecords(rows.data, rows.bytes, [&](const char* r) {
        got.push_back(rowref(r).torow());
        ++n;
      });
      ASSERT_EQ(n, rows.count);
    } else {
      if (!reader.next()) break;
      got.push_back(reader.row().torow());
    }
  }
  EXPECT_EQ(got, t.getlines().torows());
}

}  // namespace
