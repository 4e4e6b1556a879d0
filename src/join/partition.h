#ifndef NATJOIN_JOIN_PARTITION_H
#define NATJOIN_JOIN_PARTITION_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/budget.h"
#include "base/spillfile.h"
#include "join/evaluator.h"
#include "join/plan.h"
#include "rows/runs.h"
#include "rows/table.h"

// The natural join of tables that do not fit the memory budget together,
// evaluated in parts. The tables that hold a column of one class of
// equal columns (joinplan::classes) are split by a hash of that
// column's value; each part joins its share of those tables with all of the
// others, held whole, and writes its rows, sorted, as a run to a temporary
// file. A result row has one value in that class, so it comes from one
// part only; the report's block merges the runs.
class partitionedchain : public evaluator {
 public:
  // Evaluates the chain in parts, each meant to fit `memory`. Tables that
  // spilled and are not split are merged back into memory where they fit
  // half of it. When no class splits enough of the tables, the largest
  // table that spilled is read in pieces, in order, each joined with all of
  // the others held whole; when those spilled and would not fit half the
  // budget either, the tables of the class that holds the most are split,
  // and each part joined with the others in the same way, as long as a
  // class that holds a spilled table is left. Gives nothing when none is.
  // Tables are lent to the parts and given back, held or spilled. The plan
  // must outlive it. When `explaining`, it counts what the joins of the
  // parts saw, as the whole join would have seen it (facts()), and hands
  // the rows in no result row to `unmatched`, where given.
  static std::unique_ptr<partitionedchain> evaluate(
      const joinplan& plan, std::vector<table>& tables, const budget& memory,
      const std::string& tempdir, bool explaining = false, unmatchedrows* unmatched = nullptr);
  ~partitionedchain() override;

  // Whether the chain's tables split once into parts that fit the budget:
  // a class of equal columns leaves the others small enough to hold whole,
  // or the largest table can be read in pieces beside them. Where not, the
  // parts split the other tables again, part by part.
  static bool splitsonce(const joinplan& plan, const std::vector<table>& tables,
                         const budget& memory);

  // How the join was split: the first split, and how many joins of parts
  // outgrew their share and were halved.
  std::string params() const override;

  uint64_t print(std::ostream& out, size_t threads = 1,
                 textform form = textform::native) const override;
  void eachrow(const std::function<void(const rowvalues&)>& each) const override;
  const joinfacts* facts() const override;
  // The rows of the runs, up to as many as the result has: a row that
  // spilled in two runs of a table may come twice.
  std::optional<resultsize> size() const override { return estimate; }

 private:
  struct partfacts;
  struct partshare;

  // How the tables of a join in parts are split, as worked out from their
  // sizes: joined as they are, where none spilled; by a class of equal
  // columns whose other tables are held whole (`whole` bytes), into
  // `parts`; the largest table read in pieces of `piece` bytes beside the
  // others held whole; or by the class that holds the most, each part
  // split again as it needs; none where nothing is left to split by. Split
  // by a class, `together` parts are joined side by side.
  struct split {
    enum kind { asthey, byclass, inpieces, bywidest, none } how = none;
    std::vector<long> by;  // the column of each table in the class, -1 outside
    size_t parts = 0, together = 1;
    uint64_t whole = 0;
    size_t largest = 0;  // the table read in pieces
    uint64_t piece = 0;
  };
  // The split of `tables` with up to `depth` more classes to split by.
  split choose(const std::vector<table>& tables, size_t depth) const;
  // The split in words.
  std::string shown(const split& s, const std::vector<table>& tables) const;

  partitionedchain(const joinplan& plan, const budget& memory, const std::string& tempdir);
  // Adds the runs of the join of `tables`, or gives false when they cannot
  // be joined within the budget with up to `depth` more classes split.
  bool addruns(std::vector<table>& tables, size_t depth, partshare& at);
  // Splits the tables that hold a column of class s.by into s.parts and
  // joins each part with the other tables: held whole, `whole` bytes of
  // them, or, where nothing is given, as they are, through addruns().
  bool joinparts(std::vector<table>& tables, const split& s, std::optional<uint64_t> whole,
                 size_t depth, partshare& at);
  // Joins the table s.largest, read in pieces of s.piece bytes, with the
  // others held whole.
  void inpieces(std::vector<table>& tables, const split& s, partshare& at);
  // Joins the tables and appends the result's rows to `into` as a run, or,
  // where the join would hold more than at.mostrows rows, as several runs.
  void addrun(std::vector<table>& these, partshare& at, spillfile& into);
  // Tells the temporary files' file system about how much more the result
  // takes than it holds now, judged by the runs written once parts of
  // `joined` bytes of the first split's `all` were joined.
  void weighresult(uint64_t joined, uint64_t all);
  // Joins the tables into one run; false, with nothing written, where the
  // join would hold more than at.mostrows rows.
  bool joinrun(std::vector<table>& these, partshare& at, spillfile& into);
  // Calls joinpart(part) for a part of the join whose counts are `at`: the part
  // of each table t where `divided[t]`, the whole of the others. `first`
  // tells whether it is the first such part.
  void divide(partshare& at, const std::vector<bool>& divided, bool first,
              const std::function<void(partshare& part)>& joinpart);
  const joinplan& plan;
  budget memory;
  std::string tempdir;
  spillfile file;
  std::vector<std::unique_ptr<spillfile>> ownfiles;  // of the threads joining parts side by side
  std::mutex runlock;                                // of the runs and the estimate
  std::vector<sortedrun> runs;
  std::vector<size_t> levels;                                  // of the runs (stackrun())
  std::vector<std::unique_ptr<spillfile>> levelfiles, merged;  // runs made of runs
  size_t mostrows = budget::unlimited;                         // of a join within the whole budget
  std::string firstsplit;                                      // shown()
  std::atomic<uint64_t> halved{0};  // joins of parts that outgrew their share
  resultsize estimate{0, 0, false};
  uint64_t resultbytes = 0;  // of the runs the joins of parts wrote
  std::unique_ptr<partfacts> seen;  // when explaining
};

#endif
