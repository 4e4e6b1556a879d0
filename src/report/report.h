#ifndef NATJOIN_REPORT_REPORT_H
#define NATJOIN_REPORT_REPORT_H

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "base/budget.h"
#include "base/fdbuf.h"
#include "base/spillfile.h"
#include "join/evaluator.h"
#include "join/hints.h"
#include "join/plan.h"
#include "read/readinput.h"
#include "report/explain.h"
#include "rows/table.h"
#include "write/outputfile.h"
#include "write/textform.h"

// Which blocks the report writes, and in which form.
struct reportform {
  textform form = textform::native;
  // The final block alone, without the header and the tables' blocks; so
  // always in CSV and TSV.
  bool resultonly = false;
};

// The report of an input, worked out in full before any of it is written.
// Its work is four steps, in order: the tables are sorted into canonical
// order, the join of all of them from left to right is planned, then
// evaluated, all three by the constructor; write() writes it. Memory runs
// out in the first three, if anywhere, so that a failed run need not touch
// the output.
class report {
 public:
  // Works within the budget `memory`, on its threads. Throws
  // resulttoobig (join/evaluator.h) for a result with more rows than 64
  // bits count. When `explaining`, it keeps what facts() needs; when
  // `keepunmatched`, what writeunmatched() needs.
  // The join is steered as `join` says (join/plan.h).
  report(inputdata input, const budget& memory = {}, const std::string& tempdir = defaulttempdir,
         bool explaining = false, bool keepunmatched = false, const joinoptions& join = {});
  report(const report&) = delete;
  report& operator=(const report&) = delete;

  // Writes the header echo, every table's block in input order, then the
  // final block: the join, named "result", or with one table, that table
  // again under its own name; or, as `shape` asks, the final block alone,
  // in CSV or TSV or the report's own form. Stream errors are left on
  // `out`. Called once only: it may let the rows go as soon as it has
  // written them. `file`, when given, is the file under `out`, within which
  // a block written twice may be copied rather than made again.
  void write(std::ostream& out, fdbuf* file = nullptr, const reportform& shape = {});

  // Writes, for each table in input order, a block of its rows that take
  // part in no row of the result, in canonical order: the schema line, the
  // rows, an empty line; in CSV or TSV (`form`), a row of the columns'
  // names and a row per row. After write(), of a report made keeping them.
  void writeunmatched(std::ostream& out, textform form = textform::native);
  // The same for table `t` alone.
  void writeunmatched(std::ostream& out, size_t t, textform form);

  // How the join was planned.
  const joinplan& plan() const { return chainplan; }
  // The size of the report write() writes in `shape`, as far as it is
  // known before it is written. Bounds that take no pass over the rows
  // come first: where they pass `room`, the text is counted, exactly where
  // the rows are held (a join that merges or goes in parts only estimates
  // its result).
  reportsize size(const reportform& shape = {}, uint64_t room = 0) const;

  // Warnings of a join that most likely does not do what its user meant
  // (join/hints.h), at the schema line of the table each is of: of the
  // plan, and after write(), of a result of no rows though every table has
  // rows.
  std::vector<warning> planwarnings() const;
  std::optional<warning> emptywarning() const;

  // What the run did (report/explain.h). After write(), of a report made
  // explaining.
  runfacts facts() const;

 private:
  // The steps before write().
  void sorttables();
  void makeplan();
  void evaluatejoin();
  // Shows the writing stage on the progress line, counting the rows of the
  // tables' blocks where `blocks`, and the result's.
  void showwriting(bool blocks) const;
  // Writes the final block alone, in `form`.
  void writeresult(std::ostream& out, textform form);
  // Writes the unmatched rows of tables [begin, end) in `form`.
  void writeunmatched(std::ostream& out, textform form, size_t begin, size_t end);
  // The warning of `hint`, where its table is.
  warning at(const joinhint& hint) const;

  inputdata data;
  joinoptions options;
  budget memory;
  std::string tempdir;
  bool explaining, keepunmatched;
  // The threads that put the blocks into text, each with a few batches of
  // rows (write/blockwriter.h), as many as the writers' share holds.
  size_t writers;
  joinplan chainplan;
  std::unique_ptr<evaluator> evaluation;  // with two or more tables
  unmatchedrows unmatched;                // when keeping them
  // Each table's rows read and distinct rows, and the result's rows, as
  // write() wrote them.
  struct rowcounts {
    uint64_t read, distinct;
  };
  std::vector<rowcounts> tablecounts;
  // The result's size as known before it is written.
  std::optional<resultsize> sized;
  uint64_t resultrows = 0;
};

#endif
