#include "report/report.h"

#include <algorithm>
#include <atomic>

#include "base/bigvector.h"
#include "base/fdbuf.h"
#include "base/progress.h"
#include "base/saturating.h"
#include "base/spillfile.h"
#include "base/tuning.h"
#include "join/evaluate.h"
#include "join/numerickeys.h"
#include "join/outerjoin.h"
#include "join/stepchain.h"
#include "rows/canonicalorder.h"

namespace {

const std::string_view byteordermark = "\xEF\xBB\xBF";

}  // namespace

report::report(inputdata input, const budget& memory, const std::string& tempdir, bool explaining,
               bool keepunmatched, const joinoptions& join)
    : data(std::move(input)),
      options(join),
      memory(memory),
      tempdir(tempdir),
      explaining(explaining),
      keepunmatched(keepunmatched),
      writers(memory.writers()) {
  sorttables();
  makeplan();
  evaluatejoin();
}

void report::sorttables() {
  uint64_t rows = 0;
  for (const table& t : data.tables) rows += t.rowcount();
  showstage("sorting", rows);
  // The rows of one table are only written, a block or two, which fetches
  // them well enough where they lie; a join reads its tables' rows again
  // and again, so their records are copied into order first.
  for (table& t : data.tables) {
    // The sort counts its rows as it goes, and the rest once it is done.
    const uint64_t sorted = t.rowcount();
    std::atomic<uint64_t> told{0};
    const sortcount counted{[&told](size_t k) {
      told += k;
      advance(k);
    }};
    t.canonicalize(memory.threads, &counted);
    if (data.tables.size() > 1) t.copyintoorder(memory.threads);
    advance(sorted - std::min<uint64_t>(sorted, told));
  }
}

void report::makeplan() {
  chainplan = planjoin(data.tables, options);
  checkkeys(chainplan, data.tables, options);
}

void report::evaluatejoin() {
  if (keepunmatched) {
    // A table of each one's columns, which spills as the tables do.
    const auto place = std::make_shared<const table::spillplace>(tempdir, memory.threads);
    for (const table& t : data.tables) {
      unmatched.emplace_back(t.gettablename(), t.getname(), t.getsch());
      if (memory.limited())
        unmatched.back().spillbeyond(memory.unmatchedlimit(data.tables.size()), place);
    }
  }
  if (chainplan.how == strategy::single) {
    sized = resultsize{data.tables.front().distinctrows(), 0};
    return;
  }
  showstage("joining");
  if (options.numeric &&
      std::any_of(chainplan.equal.begin(), chainplan.equal.end(), [&](const equality& e) {
        return data.tables[e.first.table].getsch()[e.first.index] <= 0;
      }))
    evaluation = std::make_unique<numericchain>(data.tables, chainplan, options, memory, tempdir,
                                                explaining, keepunmatched ? &unmatched : nullptr);
  else if (options.keep != outer::none)
    evaluation = std::make_unique<outerchain>(data.tables, options, memory, tempdir,
                                              keepunmatched ? &unmatched : nullptr);
  else if (stepchain::suits(chainplan, data.tables, memory, explaining || keepunmatched))
    evaluation = std::make_unique<stepchain>(chainplan, data.tables, options, memory, tempdir,
                                             explaining || keepunmatched,
                                             keepunmatched ? &unmatched : nullptr);
  else
    evaluation = evaluate(chainplan, data.tables, memory, tempdir, explaining,
                          keepunmatched ? &unmatched : nullptr);
  sized = evaluation->size();
}

reportsize report::size(const reportform& shape, uint64_t room) const {
  const bool blocks = !shape.resultonly && shape.form == textform::native;
  const auto measure = [&](bool counted) {
    reportsize size;
    const auto block = [&](const table& t) {
      return counted ? t.textbytes(shape.form) : t.textbound(shape.form);
    };
    if (blocks) {
      size.blocks = data.header.size();
      for (const table& t : data.tables) size.blocks = saturatingsum(size.blocks, block(t));
    }
    if (evaluation) {
      if (const std::optional<resultsize> result = evaluation->size()) {
        size.resultknown = true;
        size.rows = result->rows;
        size.exact = result->exact;
        // An estimate judged by a few rows may fall short: twice it is the
        // bound that decides whether to count.
        const std::optional<uint64_t> text =
            counted ? evaluation->textbytes(shape.form) : std::nullopt;
        size.bytes = text ? *text : counted ? result->bytes : saturatingproduct(result->bytes, 2);
      }
    } else {
      // With one table, the final block is that table again.
      const table& only = data.tables.front();
      size.resultknown = true;
      size.rows = only.distinctrows();
      size.bytes = block(only);
    }
    return size;
  };
  const auto withmark = [&](reportsize size) {
    if (shape.form == textform::excel) size.bytes = saturatingsum(size.bytes, byteordermark.size());
    return size;
  };
  const reportsize bound = withmark(measure(false));
  const uint64_t all = saturatingsum(bound.blocks, bound.resultknown ? bound.bytes : 0);
  return all <= room ? bound : withmark(measure(true));
}

void report::showwriting(bool blocks) const {
  // Spilled tables are not counted again for it: their rows bound the
  // rows they write.
  uint64_t rows = 0;
  if (blocks)
    for (const table& t : data.tables) rows += t.spilled() ? t.rowcount() : t.distinctrows();
  if (!evaluation)
    rows += data.tables.front().spilled() ? data.tables.front().rowcount()
                                          : data.tables.front().distinctrows();
  else if (const std::optional<resultsize> result = evaluation->size())
    rows += result->rows;
  else
    rows = 0;  // a result not counted before it is written: the rows written, without a share
  showstage("writing", rows);
}

void report::write(std::ostream& out, fdbuf* file, const reportform& shape) {
  if (shape.resultonly || shape.form != textform::native) {
    writeresult(out, shape.form);
    return;
  }
  showwriting(true);
  out << data.header;
  // With one table the final block is its block again: where the report
  // goes to a file that can be read back, those bytes are copied, not made
  // again.
  const uint64_t firstblock = file ? file->written() : 0;
  for (table& t : data.tables) {
    t.print(out, writers);
    tablecounts.push_back({t.rowsadded(), t.rowsprinted()});
  }
  resultrows = data.tables.front().rowsprinted();
  if (evaluation)
    resultrows = evaluation->print(out, writers);
  else if (file && out.good() && file->canrepeat(firstblock)) {
    // The rows are not needed any more: their memory goes back to the
    // system before the copy takes pages for the file's new bytes, which
    // are then pages the system has at hand. Freshly taken, they cost the
    // copy three times as long on a virtual machine.
    data.tables.front().release();
    if (data.kept) data.kept->stop();
    file->repeat(firstblock);
  } else {
    data.tables.front().print(out, writers);
  }
}

void report::writeresult(std::ostream& out, textform form) {
  showwriting(false);
  if (form == textform::excel) out << byteordermark;
  // The tables' rows are counted as their blocks would count them, where
  // --explain tells them.
  if (explaining)
    for (const table& t : data.tables) {
      const size_t distinct = t.distinctrows();
      tablecounts.push_back({t.rowsadded(), distinct});
    }
  if (evaluation) {
    resultrows = evaluation->print(out, writers, form);
  } else {
    table& only = data.tables.front();
    only.print(out, writers, form);
    resultrows = only.rowsprinted();
  }
}

void report::writeunmatched(std::ostream& out, textform form) {
  writeunmatched(out, form, 0, unmatched.size());
}

void report::writeunmatched(std::ostream& out, size_t t, textform form) {
  writeunmatched(out, form, t, t + 1);
}

void report::writeunmatched(std::ostream& out, textform form, size_t begin, size_t end) {
  // An evaluator that counts once its result is written finds them now;
  // with one table, every row is in the result.
  if (evaluation) evaluation->facts();
  if (form == textform::excel) out << byteordermark;
  for (size_t t = begin; t < end; ++t) unmatched[t].print(out, writers, form);
}

warning report::at(const joinhint& hint) const {
  const bool known = hint.table < data.origins.size();
  return {known ? data.origins[hint.table].line : 0, hint.message,
          known ? data.origins[hint.table].source : 0};
}

std::vector<warning> report::planwarnings() const {
  // The rows of a product, which only a product's warning names.
  std::optional<uint64_t> rows;
  if (sized && sized->exact) {
    rows = sized->rows;
  } else if (chainplan.groups.size() > 1 &&
             std::all_of(chainplan.groups.begin(), chainplan.groups.end(),
                         [](const std::vector<size_t>& g) { return g.size() == 1; })) {
    // A product of tables: their distinct rows multiplied.
    rows = 1;
    for (const table& t : data.tables) rows = saturatingproduct(*rows, t.distinctrows());
  }
  std::vector<warning> warnings;
  for (const joinhint& h : planhints(chainplan, data.tables, rows)) warnings.push_back(at(h));
  return warnings;
}

std::optional<warning> report::emptywarning() const {
  if (!evaluation || resultrows > 0 ||
      std::any_of(data.tables.begin(), data.tables.end(),
                  [](const table& t) { return t.rowcount() == 0; }))
    return std::nullopt;
  return at(emptyhint(chainplan, data.tables));
}

runfacts report::facts() const {
  runfacts run;
  for (size_t t = 0; t < data.tables.size() && t < tablecounts.size(); ++t) {
    const table& from = data.tables[t];
    run.tables.push_back({from.gettablename(), from.getname(), from.getsch(), tablecounts[t].read,
                          tablecounts[t].distinct});
  }
  run.inferred = data.inferred;
  run.plan = chainplan;
  // Outer joins take the tables in their order, a step each.
  if (options.keep != outer::none && data.tables.size() > 1) {
    run.plan.groups.assign(1, {});
    for (size_t t = 0; t < data.tables.size(); ++t) run.plan.groups[0].push_back(t);
  }
  run.how = evaluation ? evaluation->how() : chainplan.how;
  run.why = evaluation ? evaluation->why() : chainplan.why;
  if (evaluation) run.params = evaluation->params();
  if (const joinfacts* join = evaluation ? evaluation->facts() : nullptr) {
    run.join.emplace();
    run.join->steps = join->steps;
    run.join->unmatched = join->unmatched;
    run.join->firstunmatched = join->firstunmatched;
  }
  run.sized = sized;
  run.temporarybytes = spillfile::allwritten() - data.spilledbefore;
  run.temporaryestimate = data.temporaryestimate;
  run.resultrows = resultrows;
  return run;
}
