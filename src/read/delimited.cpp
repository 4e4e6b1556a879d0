// CSV and TSV files read into tables: the row of names, the rows on the
// threads a piece of lines each where no field is quoted, and the types of
// bare columns once every file is read.

#include "read/delimited.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/shown.h"
#include "base/spillfile.h"
#include "base/typecode.h"
#include "read/columntypes.h"
#include "read/fields.h"
#include "read/input.h"
#include "read/piecerows.h"
#include "read/readingbudget.h"
#include "read/readinput.h"
#include "read/typeclash.h"
#include "read/valuenotes.h"
#include "read/wrongrows.h"

namespace {

// Whether the native form cannot hold `text` as one value: a blank, a
// comma, a single quote or a line feed splits it, and in a name, so does a
// parenthesis.
bool unwritable(std::string_view text, bool name) {
  static constexpr std::array<bool, 256> splits = [] {
    std::array<bool, 256> is{};
    for (char c : std::string_view(" ,'\n")) is[static_cast<unsigned char>(c)] = true;
    return is;
  }();
  return std::any_of(text.begin(), text.end(), [name](char c) {
    return splits[static_cast<unsigned char>(c)] || (name && (c == '(' || c == ')'));
  });
}

// The rows of a piece of a file, and what the types need of them.
class fieldpiece : public piecerows {
 public:
  // Reads the lines [begin, end), a record each: in CSV they hold no
  // double quote.
  void readlines(const char* begin, const char* end, const dialect& d, const table& t) {
    reset(t);
    // A value of a line the native form cannot hold has a byte of the
    // line that it cannot: where the piece has none, no value need be
    // looked at.
    const auto holds = [&](char c) {
      return std::memchr(begin, c, static_cast<size_t>(end - begin)) != nullptr;
    };
    const bool waschecking = checking;
    checking = checking && (holds(' ') || holds('\'') ||
                            (d.form == textform::tsv && (holds(',') || holds('\\'))));
    for (const char* p = begin; p < end;) {
      const auto [text, next] = lineend(p, end, d.mysql);
      if (text > p || t.getname().size() == 1) {
        splitline(p, text, d, values);
        addrow(t);
      }
      linefeeds += next[-1] == '\n';
      p = next;
    }
    stop = end;
    checking = waschecking;
  }

  // Reads the CSV records from begin up to the last that ends before
  // `end`, or up to `end` where it is the end of the file (`last`).
  void readrecords(const char* begin, const char* end, bool last, bool lenient, const table& t) {
    reset(t);
    const char* p = begin;
    while (p < end) {
      // An empty line, or a carriage return that ends the file as a line
      // end does.
      if (t.getname().size() != 1 && (*p == '\n' || (*p == '\r' && ((p + 1 < end && p[1] == '\n') ||
                                                                    (p + 1 == end && last))))) {
        const bool fed = *p == '\n' || p + 1 < end;
        p += *p == '\r' && p + 1 < end ? 2 : 1;  // an empty line
        linefeeds += fed;
        continue;
      }
      const long at = linefeeds;
      const char* next = readrecord(p, end, last, lenient, values, linefeeds);
      if (!next) break;
      addrow(t, at);
      p = next;
    }
    stop = p;
  }

  std::vector<columnstats> stats;  // of each column
  // Of the values of typed columns, their lines counted from the piece's
  // first as 0.
  valuenotes notes;
  // The table's bare columns, whose values are not checked against a type.
  const std::vector<bool>* bare = nullptr;
  // The first value the native form cannot hold, and its line, where the
  // table has none yet (`checking`).
  std::optional<std::pair<long, std::string>> unsafe;
  bool checking = true;

 private:
  void reset(const table& t) {
    clear();
    stats.assign(t.getname().size(), columnstats{});
    notes.reset(t.getname().size(), *bare);
    unsafe.reset();
  }
  void addrow(const table& t) { addrow(t, linefeeds); }
  void addrow(const table& t, long line) {
    const std::vector<std::string_view>& row = values.done();
    size_t bytes = 0;
    for (std::string_view v : row) bytes += v.size();
    add(t, row, bytes, line);
    for (size_t j = 0; j < stats.size() && j < row.size(); ++j) stats[j].add(row[j]);
    if (notes.checks()) notes.addrow(t.getsch(), row, line);
    if (checking && !unsafe)
      for (std::string_view v : row)
        if (unwritable(v, false)) {
          unsafe = {line, std::string(v)};
          break;
        }
  }

  fields values;
};

// A header cell as a column: its name, and its type where the cell ends in
// a blank and `int` or `char(N)`; and, where N is all digits but does not
// fit 32 bits, those digits.
struct headercell {
  std::string name;
  std::optional<int32_t> type;
  std::optional<std::string_view> widthpast32bits;
};
headercell columnof(std::string_view cell) {
  const size_t blank = cell.rfind(' ');
  if (blank == std::string_view::npos) return {std::string(cell), std::nullopt, std::nullopt};
  const std::string_view type = cell.substr(blank + 1);
  std::string_view name = cell.substr(0, blank);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) return {std::string(cell), std::nullopt, std::nullopt};
  if (type == "int") return {std::string(name), 0, std::nullopt};
  if (type.size() > 6 && type.substr(0, 5) == "char(" && type.back() == ')') {
    const std::string_view digits = type.substr(5, type.size() - 6);
    int64_t width = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return {std::string(cell), std::nullopt, std::nullopt};
      width = width * 10 + (c - '0');
      if (width > std::numeric_limits<int32_t>::max())
        return std::all_of(digits.begin(), digits.end(),
                           [](char d) { return d >= '0' && d <= '9'; })
                   ? headercell{std::string(cell), std::nullopt, digits}
                   : headercell{std::string(cell), std::nullopt, std::nullopt};
    }
    if (width > 0) return {std::string(name), static_cast<int32_t>(width), std::nullopt};
  }
  return {std::string(cell), std::nullopt, std::nullopt};
}

}  // namespace

std::string tablenameof(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

struct delimitedreader::state {
  state(const budget& memory, const std::string& tempdir, bool native)
      : native(native), reading(memory, tempdir) {
    pieces.resize(windowpieces(reading.piece, reading.readers));
    data.spilledbefore = spillfile::allwritten();
    data.kept = reading.kept;
  }

  dialect form;  // of the file being read
  bool native;   // whether the report is in the native form
  readingbudget reading;
  std::vector<fieldpiece> pieces;
  std::vector<const char*> starts;  // of the pieces of a window
  inputdata data;
  // For each table, which columns are bare and what their values are like.
  std::vector<std::vector<bool>> bare;
  std::vector<std::vector<columnstats>> stats;

  void readnames(input& in, const std::string& name);
  long namesline = 1;  // the line of the last file's row of names
  void readrows(input& in, table& t, std::vector<columnstats>& columns);
};

delimitedreader::delimitedreader(const budget& memory, const std::string& tempdir, bool native)
    : s(new state(memory, tempdir, native)) {}

delimitedreader::~delimitedreader() = default;

void delimitedreader::read(std::istream& stream, const std::string& path, size_t source,
                           const dialect& form) {
  s->form = form;
  input in(stream);
  in.crlineends(firstlook);
  s->readnames(in, tablenameof(path));
  table& t = s->data.tables.back();
  s->stats.emplace_back(t.getname().size());
  s->reading.limit(s->data.tables);
  s->readrows(in, t, s->stats.back());
  s->reading.done(s->data.tables);
  s->data.origins.push_back({source, s->namesline});
  for (warning w : in.warnings()) {
    w.source = source;
    s->data.warnings.push_back(std::move(w));
  }
}

void delimitedreader::readnative(std::istream& in, size_t source) {
  std::vector<table>& tables = s->data.tables;
  const size_t first = tables.size(), warned = s->data.warnings.size();
  ::readnative(in, s->data, s->reading, false);
  for (size_t w = warned; w < s->data.warnings.size(); ++w) s->data.warnings[w].source = source;
  for (size_t t = first; t < tables.size(); ++t) {
    s->data.cells.emplace_back();
    s->bare.emplace_back(tables[t].getname().size(), false);
    s->stats.emplace_back(tables[t].getname().size());
    s->data.origins[t].source = source;
  }
}

void delimitedreader::state::readnames(input& in, const std::string& name) {
  // In CSV, empty lines before the row of names are passed over, as DuckDB
  // does; a carriage return that ends the file ends one as a line feed
  // does. A file of empty lines alone has the first as its row of names:
  // one empty name, as such a table writes itself. So does a line after a
  // byte-order mark, which a row of names written at the start of a file
  // may begin with. TSV, which cannot quote a lone empty name, takes its
  // first line as it is.
  for (bool marked = in.markdropped() || form.form != textform::csv; !marked;) {
    const std::string_view text = in.peeklines(4096);
    const bool all = in.holdsrest(text);
    size_t skipped = 0;
    long feeds = 0;
    for (;;) {
      const size_t left = text.size() - skipped;
      if (left > 0 && text[skipped] == '\n') {
        skipped += 1;
      } else if (left > 1 && text[skipped] == '\r' && text[skipped + 1] == '\n') {
        skipped += 2;
      } else if (left == 1 && text[skipped] == '\r' && all) {
        skipped += 1;
        break;
      } else {
        break;
      }
      ++feeds;
    }
    if (skipped == 0 || (all && skipped == text.size())) break;
    in.take(text.data() + skipped, feeds);
    // A byte-order mark after them is dropped as at the start of the file.
    const std::string_view rest = in.peeklines(4096);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
      in.take(rest.data() + 3, 0);
      marked = true;
    }
  }
  const long line = namesline = in.nextline();
  fields cells;
  for (size_t want = firstlook;; want *= 2) {
    const std::string_view text = in.peeklines(want);
    if (text.empty())
      throw inputerror(line, "the file is empty: it has no row that names the columns");
    long linefeeds = 0;
    const char* next;
    try {
      next = firstrecord(text, form, in.holdsrest(text), cells, linefeeds);
    } catch (const fielderror& e) {
      throw inputerror(line, "the row of names: " + e.message);
    }
    if (!next) continue;
    std::vector<std::string> names;
    std::vector<int32_t> sch;
    std::vector<bool> isbare;
    // A file of the other form reads as one column, or as columns whose
    // names hold the other's separator.
    const std::vector<std::string_view>& row = cells.done();
    const auto holds = [&](char c) {
      return std::any_of(row.begin(), row.end(),
                         [c](std::string_view cell) { return cell.find(c) != cell.npos; });
    };
    if (form.form == textform::csv && holds('\t'))
      in.warn(line, "the row of names of table " + shownname(name) +
                        " holds a tab: is the file TSV (--from=tsv)?");
    if (form.form == textform::tsv && row.size() == 1 && holds(','))
      in.warn(line, "the row of names of table " + shownname(name) +
                        " holds commas and no tab: is the file CSV (--from=csv)?");
    for (std::string_view cell : row) {
      auto [column, type, toowide] = columnof(cell);
      if (toowide)
        throw inputerror(line, "width '" + shown(*toowide) + "' of column " +
                                   shownname(cell.substr(0, cell.rfind(' '))) + " in table " +
                                   shownname(name) + " does not fit a 32-bit integer");
      if (column.empty())
        in.warn(line, "column " + std::to_string(names.size() + 1) + " of table " +
                          shownname(name) + " has an empty name");
      names.push_back(std::move(column));
      sch.push_back(type.value_or(0));
      isbare.push_back(!type);
    }
    std::map<std::string_view, size_t> times;
    for (const std::string& n : names) ++times[n];
    for (const auto& [n, count] : times)
      if (count > 1)
        in.warn(line, "column " + shownname(n) + " of table " + shownname(name) + " is named " +
                          std::to_string(count) + " times in the row of names");
    for (const std::string& n : names)
      if (native && unwritable(n, true)) {
        data.unwritables.push_back({data.tables.size(), line, "column name " + shownname(n)});
        break;
      }
    data.cells.emplace_back(row.begin(), row.end());
    data.tables.emplace_back(name, std::move(names), std::move(sch));
    bare.push_back(std::move(isbare));
    in.take(next, linefeeds);
    return;
  }
}

void delimitedreader::state::readrows(input& in, table& t, std::vector<columnstats>& columns) {
  wrongrows wrong(t);
  const size_t index = data.tables.size() - 1;
  valuenotes notes;
  notes.reset(t.getname().size(), bare.back());
  for (fieldpiece& piece : pieces) piece.bare = &bare.back();
  // The file's form: records of fields, a line each where no field is
  // quoted.
  struct records {
    input& in;
    table& t;
    wrongrows& wrong;
    valuenotes& notes;
    std::vector<columnstats>& columns;
    std::vector<fieldpiece>& pieces;
    const dialect& form;
    inputdata& data;
    size_t index;  // the table's, among data's
    // Whether the first value of the table that the native form cannot
    // hold is noted, or need not be.
    bool noted;
    bool quoted = false;                            // whether the window holds a double quote
    std::vector<std::optional<fielderror>> errors;  // of each piece, quoted

    // Notes the first value of the table that the native form cannot hold.
    void unsafe(const std::vector<std::string_view>& row, long line) {
      if (noted) return;
      for (std::string_view v : row)
        if (unwritable(v, false)) {
          data.unwritables.push_back({index, line, "value '" + shown(v) + "'"});
          noted = true;
          return;
        }
    }

    bool large(std::string_view text) {
      // A record longer than the window, and so a row alone: its values
      // are added where they stand in the input, not copied into a piece
      // first.
      fields large;
      long linefeeds = 0;
      const char* next;
      try {
        next = firstrecord(text, form, in.holdsrest(text), large, linefeeds);
      } catch (const fielderror& e) {
        throw inputerror(in.nextline() + e.linefeeds, e.message);
      }
      if (!next) return false;  // the record goes on
      const std::vector<std::string_view>& row = large.done();
      t.addlargerow(row);
      for (size_t j = 0; j < columns.size() && j < row.size(); ++j) columns[j].add(row[j]);
      notes.addrow(t.getsch(), row, in.nextline());
      unsafe(row, in.nextline());
      if (row.size() != t.getname().size())
        wrong.add(in.nextline(), row.size(), wrongrows::readas(row), in);
      in.take(next, linefeeds);
      return true;
    }
    size_t span(std::string_view text, bool /*first*/) const { return text.size(); }
    bool cut(std::string_view text, size_t n, std::vector<const char*>& starts) {
      const char* const end = text.data() + text.size();
      quoted = form.form == textform::csv && std::memchr(text.data(), '"', text.size());
      for (fieldpiece& piece : pieces) piece.checking = !noted;
      if (quoted) {
        // Quoted fields may hold line feeds: the window is cut where
        // records start, and the last piece reads up to the last record
        // that the window holds whole. Stray quotes, which lenient reading
        // takes as data, would cut the window where no record starts: such
        // a window is read by one thread.
        recordstarts(text.data(), end, form.lenientquotes ? 1 : n, starts);
        errors.assign(starts.size() - 1, std::nullopt);
        return true;
      }
      // A record a line: the lines are cut into pieces, one a thread. In
      // MySQL's form the window may end in a line feed that a backslash
      // escapes: the pieces end at the last record that it holds whole.
      const char* whole = end;
      if (form.mysql && !in.holdsrest(text)) {
        whole = lastrecordend(text.data(), end);
        if (!whole) return false;
      }
      const size_t size = static_cast<size_t>(whole - text.data());
      for (size_t k = 0; k <= n; ++k)
        starts.push_back(
            recordstart(text.data(), text.data() + piecestart(size, n, k), whole, form.mysql));
      return true;
    }
    void read(size_t k, const char* begin, const char* end, bool /*first*/, bool whole) {
      if (!quoted) {
        pieces[k].readlines(begin, end, form, t);
        return;
      }
      try {
        pieces[k].readrecords(begin, end, whole, form.lenientquotes, t);
      } catch (const fielderror& e) {
        errors[k] = e;
      }
    }
    std::optional<size_t> used(std::string_view text, size_t count) const {
      if (!quoted) return count;
      long line = in.nextline();
      for (size_t k = 0; k < count; line += pieces[k++].linefeeds)
        if (errors[k]) throw inputerror(line + errors[k]->linefeeds, errors[k]->message);
      // A record longer than the window.
      if (pieces[count - 1].stop == text.data()) return std::nullopt;
      return count;
    }
    void take(const fieldpiece& piece, long line) {
      for (size_t j = 0; j < columns.size(); ++j) columns[j].add(piece.stats[j]);
      notes.add(piece.notes, line);
      if (piece.unsafe) unsafe({piece.unsafe->second}, line + piece.unsafe->first);
    }
    bool ended(size_t /*used*/) const { return false; }
  } reader{in, t, wrong, notes, columns, pieces, form, data, index, false, false, {}};
  reader.noted = !native || (!data.unwritables.empty() && data.unwritables.back().table == index);
  readwindows(in, t, wrong, pieces, starts, reading.piece, reader);
  wrong.finish(in);
  notes.warn(t, in);
}

inputdata delimitedreader::finish() {
  inputdata& data = s->data;
  std::vector<table>& tables = data.tables;
  columntypes types;
  for (size_t t = 0; t < tables.size(); ++t)
    for (size_t j = 0; j < tables[t].getname().size(); ++j)
      types.add(tables[t].getname()[j], s->bare[t][j], tables[t].getsch()[j], s->stats[t][j]);
  for (std::string& line : types.settle()) data.inferred.push_back(std::move(line));
  typeclashes clashes;
  std::string header = "join(";
  for (size_t t = 0; t < tables.size(); ++t) {
    for (size_t j = 0; j < tables[t].getname().size(); ++j)
      if (s->bare[t][j]) tables[t].settype(j, types.of(tables[t].getname()[j]));
    std::vector<warning> clashed;
    clashes.add(tables[t], data.origins[t].line, clashed);
    for (warning& w : clashed) {
      w.source = data.origins[t].source;
      data.warnings.push_back(std::move(w));
    }
    header += (t > 0 ? "," : "") + tables[t].gettablename();
  }
  data.header = header + ")\n\n";
  return std::move(data);
}
