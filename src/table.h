#ifndef NATJOIN_TABLE_H
#define NATJOIN_TABLE_H

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A row given to a table: its values as text.
using row = std::vector<std::string>;

class table;

// One row of a table: its values as views into the table's text, valid until
// the table is changed or destroyed.
class rowref {
 public:
  rowref(const table& owner, uint64_t first, uint64_t last)
      : owner(&owner), first(first), last(last) {}
  size_t size() const { return static_cast<size_t>(last - first); }
  inline std::string_view operator[](size_t j) const;
  row torow() const;

 private:
  const table* owner;
  uint64_t first, last;  // the row's values, as positions in the table's value list
};

// A named relation: ordered columns, a type code per column and a list of
// rows. A type code greater than 0 is a char column of that width; any other
// code is an int column. The code only decides whether values are quoted in
// the report and which columns join; values are never checked against it.
//
// Nothing ties the rows to the columns: addrow() takes a row of any length,
// and the reader produces short and long rows from odd input lines. The
// values of all rows are held back to back in one text, so a row costs a few
// integers besides its bytes, and sorting moves row numbers, not text.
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

  void change_name(std::string tablename) { this->tablename = std::move(tablename); }
  std::string gettablename() const { return tablename; }
  std::vector<std::string>& getname() { return name; }
  const std::vector<std::string>& getname() const { return name; }
  std::vector<int32_t>& getsch() { return sch; }
  const std::vector<int32_t>& getsch() const { return sch; }

  // Row i. No bounds check.
  rowref getline(long i) const {
    const uint32_t stored = lines[static_cast<size_t>(i)];
    return rowref(*this, rowstart[stored], rowstart[stored + 1]);
  }
  rowlist getlines() const { return rowlist(*this); }

  // Appends a row of any length, given as a list of values (std::string or
  // std::string_view); the values are copied.
  template <class Values>
  void addrow(const Values& values) {
    for (std::string_view v : values) {
      text += v;
      valuestart.push_back(text.size());
    }
    endrow();
  }
  void addrow(std::initializer_list<std::string_view> values) {
    addrow<std::initializer_list<std::string_view>>(values);
  }

  // Puts the rows into canonical order in place (sorted byte-wise, duplicates
  // removed) and writes the table's block: the schema line, one line per row,
  // an empty line. Values of char columns are quoted; values past the last
  // column are written bare, like int values. Stream errors are left on `out`.
  void print(std::ostream& out);

 private:
  friend class rowref;

  std::string_view value(uint64_t v) const {
    return std::string_view(text.data() + valuestart[v], valuestart[v + 1] - valuestart[v]);
  }
  void endrow();

  std::string tablename;
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  // Every value of every row added, back to back; value v spans text from
  // valuestart[v] to valuestart[v + 1], and stored row s has the values from
  // rowstart[s] to rowstart[s + 1].
  std::string text;
  std::vector<uint64_t> valuestart{0};
  std::vector<uint64_t> rowstart{0};
  // The table's rows, in order, as stored row numbers.
  std::vector<uint32_t> lines;
};

std::string_view rowref::operator[](size_t j) const { return owner->value(first + j); }

#endif
