#ifndef NATJOIN_ROWS_TABLE_H
#define NATJOIN_ROWS_TABLE_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bigvector.h"
#include "base/budget.h"
#include "base/record.h"
#include "rows/recordstore.h"
#include "write/textform.h"

class runmerger;
class mergedahead;
struct sortedrun;
struct sortcount;

// A row or a table past what a record counts: a row of 4 GiB or more, or a
// table of 2^32 rows.
class rowlimit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A named relation: ordered columns, a type code per column and a list of
// rows. A type code greater than 0 is a char column of that width; any other
// code is an int column. The code only decides whether values are quoted in
// the report and which columns join; values are never checked against it.
//
// Nothing ties the rows to the columns: addrow() takes a row of any length,
// and the reader produces short and long rows from odd input lines. Each row
// is stored once, as a record (rowref) in large blocks of memory, so a row
// costs a few integers besides its bytes, and sorting moves pointers to
// records, not text. Copies are deep and hold their rows compactly.
class table {
 public:
  // The rows in their current order.
  class rowlist {
   public:
    explicit rowlist(const table& t) : t(t) {}
    size_t size() const { return t.lines.size(); }
    rowref operator[](size_t i) const { return t.getline(static_cast<long>(i)); }
    std::vector<row> torows() const;

   private:
    const table& t;
  };

  table() = default;
  table(std::string tablename, std::vector<std::string> name, std::vector<int32_t> sch);
  // A copy holds its rows compactly, in their order, in memory of its own.
  table(const table& other);
  table& operator=(const table& other) { return *this = table(other); }
  table(table&&) = default;
  table& operator=(table&&) = default;

  void change_name(std::string tablename) { this->tablename = std::move(tablename); }
  std::string gettablename() const { return tablename; }
  std::vector<std::string>& getname() { return name; }
  const std::vector<std::string>& getname() const { return name; }
  const std::vector<int32_t>& getsch() const { return sch; }
  // Gives column j the type `code`: a bare column of a CSV or TSV file
  // takes its type once every file is read. Its values are text either
  // way; the type tells how they compare and are written.
  void settype(size_t j, int32_t code) { sch[j] = code; }

  // Row i. No bounds check.
  rowref getline(long i) const { return lines[static_cast<size_t>(i)]; }
  rowlist getlines() const { return rowlist(*this); }

  // Appends a row of any length, given as a list of values (std::string or
  // std::string_view); the values are copied. Throws rowlimit for a
  // row of 4 GiB or more.
  template <class Values>
  void addrow(const Values& values) {
    size_t n = 0, bytes = 0;
    for (std::string_view v : values) {
      ++n;
      bytes += v.size();
    }
    writerecord(startrow(n, bytes), values, n, bytes);
  }
  void addrow(std::initializer_list<std::string_view> values) {
    addrow<std::initializer_list<std::string_view>>(values);
  }
  // Appends a copy of a row held elsewhere, as its record.
  void addrow(rowref r);
  // Appends the row whose record is all of `record`, taking its memory
  // rather than copying it; for a table that does not spill.
  void adoptrow(bigblock record);
  // Appends a row that may be too large to hold: where the table spills
  // and the row's record would take more than a quarter of its limit, the
  // record goes straight to a run of its own, and is never held; such runs
  // are merged into one as the table is made canonical.
  void addlargerow(const std::vector<std::string_view>& values);
  // Appends the rows of records (record.h) held elsewhere, piece by piece;
  // a thread a piece where the table need not spill for them.
  void addrecords(const std::vector<records>& pieces);
  // Throws rowlimit unless a row of n values of `bytes` bytes in
  // all can be added.
  void checkrow(size_t n, size_t bytes) const;

  // Puts the rows into canonical order in place: sorted byte-wise, value by
  // value, a proper prefix first, and duplicates removed; on up to
  // `threads` threads. The sort orders the list of rows; their records stay
  // where they are. A sort of rows held tells `counted` how far it has
  // gone, where given.
  void canonicalize(size_t threads = 1, const sortcount* counted = nullptr);
  // Lets all memory of the rows go: the table holds no rows after it.
  void release();
  // Copies the records into the order of the rows, where a sort left them
  // scattered, so that passes over the rows in order read memory in order;
  // on up to `threads` threads. A table within a budget that has no room
  // for the copy keeps its records where they are.
  void copyintoorder(size_t threads = 1);

  // Puts the rows into canonical order in place and writes the table's block: the schema line, one
  // line per row, an empty line. Values of char columns are quoted; values past the last column are
  // written bare, like int values. In CSV or TSV (`form`), the block is a row of the columns' names
  // and a row per row. Stream errors are left on `out`.
  void print(std::ostream& out, size_t threads = 1, textform form = textform::native);

  // Where a table's runs go, the threads that sort them, and the memory
  // freed that their run keeps, which a table counts against its limit
  // (none for tables a join makes, whose shares leave it out): the same
  // for the tables read together, so shared.
  struct spillplace {
    explicit spillplace(std::string tempdir, size_t threads = 1,
                        std::shared_ptr<const keptmemory> kept = nullptr)
        : tempdir(std::move(tempdir)), threads(threads), kept(std::move(kept)) {}
    size_t keptbytes() const { return kept ? kept->bytes() : 0; }

    std::string tempdir;
    size_t threads;
    std::shared_ptr<const keptmemory> kept;
  };
  // Keeps the table's rows within about `limit` bytes of memory, counting
  // what sorting them takes: when a new row would pass it, the rows held
  // are put in canonical order and written as a run to a temporary file in
  // the place's directory, and their memory is freed. A table so spilled
  // holds no rows in memory once canonicalize() has written the last of
  // them; print() merges its runs, and unspill() brings them back into
  // memory.
  void spillbeyond(size_t limit, std::shared_ptr<const spillplace> place);
  bool spilled() const;
  // The limit spillbeyond() set, or budget::unlimited.
  size_t memorylimit() const { return limit; }
  // Writes the rows held as a run and lets their memory go, as a table
  // within its limit does when a row would pass it; for a table given one.
  void spillheld();
  void unspill();
  // The memory the rows held take, as spillbeyond() counts it.
  size_t memory() const;
  // The bytes of all rows, held or spilled.
  uint64_t bytes() const;
  // The bytes of the block print() writes in `form`, once canonical,
  // counted in a pass over the rows (which merges the runs of a spilled
  // table).
  uint64_t textbytes(textform form = textform::native) const;
  // At least textbytes(), judged without a pass over the rows: a record
  // takes at least a byte a value besides its values, as a comma or the
  // line feed does.
  uint64_t textbound(textform form = textform::native) const;
  // The rows held and spilled; a row that spilled in two runs counts twice.
  size_t rowcount() const;
  // The distinct rows of a canonical table, held or spilled: for one that
  // spilled in several runs, counted in a pass that merges them, once.
  size_t distinctrows() const;
  // The rows ever added, duplicates too.
  size_t rowsadded() const { return added; }
  // The rows the last print() wrote: after it, the table's distinct rows.
  size_t rowsprinted() const { return printed; }
  // Calls each(row) for every row of a spilled table, in canonical order
  // and once each, or, when not `ordered`, run by run, as they were
  // written; the row is valid during the call only.
  void forspilledrows(const std::function<void(rowref)>& each, bool ordered = true) const;
  // Calls each(row) for every row, held or spilled: a held table's in its
  // order, a spilled one's as forspilledrows() gives them. Once a spilled
  // table is canonical, so that its last rows are in a run too.
  void forrows(const std::function<void(rowref)>& each, bool ordered = true) const;
  // The runs of a spilled table merged into canonical order, read through
  // about `buffers` bytes of buffers; see rows/orderedrows.h.
  std::unique_ptr<runmerger> mergedruns(size_t buffers) const;
  // The same, merged on a thread of their own ahead of the reader.
  std::unique_ptr<mergedahead> aheadruns(size_t buffers) const;
  // The runs of a spilled table, once it is canonical.
  const std::vector<sortedrun>& runs() const;

 private:
  // Makes room for the record of a new row of n values of `bytes` bytes in
  // all, and returns the record for the caller to write.
  char* startrow(size_t n, size_t bytes);
  // Throws rowlimit where the table holds as many rows as it can.
  void checkonemore() const;
  // The largest block of records the table takes for rows that need no
  // more: an eighth of its limit, where it has one.
  size_t blockmost() const;
  // Copies the records into a new block in the order of lines, so that
  // passes over the rows in order read memory in order; on up to `threads`
  // threads.
  void compact(size_t threads = 1);
  // Writes the rows held as a run; their blocks are kept to be filled
  // again.
  void spillrows();
  // Adds a run to the temporary file: write(file) appends its rows, and
  // gives their number.
  template <class Write>
  void writerun(Write write);
  // Merges the runs of the rows too large to hold with others
  // (addlargerow()), a few at a time, until a few are left, and adds those
  // to the table's runs: a merge of those holds a few such rows at a time.
  void mergelargerows();

  std::string tablename;
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  // The records of all rows added.
  recordstore store;
  // The table's rows, in order, as their records.
  bigvector<rowref> lines;
  size_t added = 0, printed = 0;
  // Whether lines is known to be in canonical order.
  bool canonical = true;
  // Whether lines is in another order than the records it points to.
  bool scattered = false;
  // What spillbeyond() set: the limit of the rows' memory, and where runs
  // go. Most tables of a chain of many never spill, so what a run needs is
  // made with the first.
  size_t limit = budget::unlimited;
  std::shared_ptr<const spillplace> place;
  struct spilling;
  std::shared_ptr<spilling> spill;  // the runs, once one is written
};

// The rows of a table as rows/canonicalorder.h and write/blockwriter.h see
// them.
struct tablerows {
  const table& t;
  size_t count() const { return t.getlines().size(); }
  rowref at(size_t i) const { return t.getline(static_cast<long>(i)); }
};

#endif
