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
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/shown.h"
#include "base/spillfile.h"
#include "base/typecode.h"
#include "read/input.h"
#include "read/piecerows.h"
#include "read/readingbudget.h"
#include "read/readinput.h"
#include "read/typeclash.h"
#include "read/valuenotes.h"
#include "read/wrongrows.h"

namespace {

// A field of no accepted form, `linefeeds` line feeds after where the
// piece being read starts.
struct fielderror {
  long linefeeds;
  std::string message;
};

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

// What the values under a column are like, for a bare name's type.
struct columnstats {
  size_t widest = 0;
  bool integers = true;

  void add(std::string_view v) {
    widest = std::max(widest, v.size());
    if (integers) integers = isinteger(v);
  }
  void add(const columnstats& other) {
    widest = std::max(widest, other.widest);
    integers = integers && other.integers;
  }
};

// The fields of a record as views: into the input where a field stands
// there as it is, else into `scratch`, where its quotes or escapes are
// undone. Views into scratch are kept as offsets until the record is whole,
// as scratch may grow meanwhile.
class fields {
 public:
  void clear() {
    values.clear();
    scratched.clear();
    scratch.clear();
  }
  void add(const char* p, size_t n) { values.emplace_back(p, n); }
  // Starts a field made in scratch: put() its bytes, then end it.
  void start() { from = scratch.size(); }
  void put(char c) { scratch.push_back(c); }
  void put(const char* p, size_t n) { scratch.append(p, n); }
  void end() {
    scratched.push_back(values.size());
    values.emplace_back(nullptr, scratch.size() - from);
  }
  // The values, once the record is whole.
  const std::vector<std::string_view>& done() {
    size_t at = 0;
    for (size_t k : scratched) {
      values[k] = std::string_view(scratch.data() + at, values[k].size());
      at += values[k].size();
    }
    return values;
  }

 private:
  std::vector<std::string_view> values;
  std::vector<size_t> scratched;
  std::string scratch;
  size_t from = 0;
};

// Whether the line feed at `feed` ends a record of MySQL's form: it does
// unless an odd number of backslashes stands right before it.
bool endsrecord(const char* begin, const char* feed) {
  const char* p = feed;
  while (p > begin && p[-1] == '\\') --p;
  return (feed - p) % 2 == 0;
}

// The first line feed in [p, end) that ends a record (in MySQL's form,
// one that no backslash escapes), or null.
const char* recordfeed(const char* begin, const char* p, const char* end, bool mysql) {
  for (;;) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!feed || !mysql || endsrecord(begin, feed)) return feed;
    p = feed + 1;
  }
}

// The end of the line that starts at p, before its CR LF or LF, and where
// the next starts; for a last line without a line feed, `end`, or before a
// carriage return that ends the file, as a CR LF would. In MySQL's form a
// line feed that a backslash escapes is part of the line.
std::pair<const char*, const char*> lineend(const char* p, const char* end, bool mysql = false) {
  const char* feed = recordfeed(p, p, end, mysql);
  if (!feed) return {end > p && end[-1] == '\r' ? end - 1 : end, end};
  return {feed > p && feed[-1] == '\r' ? feed - 1 : feed, feed + 1};
}

// Where the last record that [begin, end) holds whole ends: after the last
// line feed that ends one; null where there is none.
const char* lastrecordend(const char* begin, const char* end) {
  for (const char* p = end;;) {
    const void* feed = memrchr(begin, '\n', static_cast<size_t>(p - begin));
    if (!feed) return nullptr;
    p = static_cast<const char*>(feed);
    if (endsrecord(begin, p)) return p + 1;
  }
}

// The start of the first record that starts at or after `p`, or `end`.
const char* recordstart(const char* begin, const char* p, const char* end, bool mysql) {
  if (p == begin || (p[-1] == '\n' && (!mysql || endsrecord(begin, p - 1)))) return p;
  const char* feed = recordfeed(begin, p, end, mysql);
  return feed ? feed + 1 : end;
}

// The byte the escape `\c` stands for in PostgreSQL's text form (`\b`,
// `\f`, `\n`, `\r`, `\t`, `\v`; any other byte stands for itself), and in
// MySQL's (`\0`, `\b`, `\n`, `\r`, `\t`, `\Z`; a backslash before a tab or
// a line feed makes it part of the value, as before any other byte).
char escaped(char c, bool mysql) {
  switch (c) {
    case 'b':
      return '\b';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'f':
      return mysql ? c : '\f';
    case 'v':
      return mysql ? c : '\v';
    case '0':
      return mysql ? '\0' : c;
    case 'Z':
      return mysql ? '\x1a' : c;
    default:
      return c;
  }
}

// The value of an octal digit, or -1.
int octal(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }
int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts the TSV field [p, stop), whose first backslash is at `escape`, into
// `into` with its escapes undone. `\N`, a NULL, stays as it is, so that it
// is written back as one. PostgreSQL's form also has `\ooo` in octal and
// `\xhh` in hexadecimal.
void unescape(const char* p, const char* escape, const char* stop, bool mysql, fields& into) {
  into.start();
  into.put(p, static_cast<size_t>(escape - p));
  for (const char* q = escape; q < stop; ++q) {
    if (*q != '\\' || q + 1 == stop) {
      into.put(*q);
      continue;
    }
    const char c = *++q;
    if (c == 'N') {
      into.put("\\N", 2);
    } else if (!mysql && octal(c) >= 0) {
      int v = octal(c);
      for (int k = 0; k < 2 && q + 1 < stop && octal(q[1]) >= 0; ++k) v = v * 8 + octal(*++q);
      into.put(static_cast<char>(v));
    } else if (!mysql && c == 'x' && q + 1 < stop && hexdigit(q[1]) >= 0) {
      int v = hexdigit(*++q);
      if (q + 1 < stop && hexdigit(q[1]) >= 0) v = v * 16 + hexdigit(*++q);
      into.put(static_cast<char>(v));
    } else {
      into.put(escaped(c, mysql));
    }
  }
  into.end();
}

// Splits the line [p, end) into `into`: at commas for CSV (the line holds
// no double quote), at tabs for TSV (in MySQL's form, tabs that no
// backslash escapes), its escapes undone.
void splitline(const char* p, const char* end, const dialect& d, fields& into) {
  into.clear();
  if (d.mysql) {
    // Tabs that a backslash escapes are part of a value.
    for (;;) {
      const char* stop = p;
      while (stop < end && *stop != '\t') stop += *stop == '\\' && stop + 1 < end ? 2 : 1;
      const void* escape = std::memchr(p, '\\', static_cast<size_t>(stop - p));
      if (!escape)
        into.add(p, static_cast<size_t>(stop - p));
      else
        unescape(p, static_cast<const char*>(escape), stop, true, into);
      if (stop == end) return;
      p = stop + 1;
    }
  }
  const bool tsv = d.form == textform::tsv;
  const char separator = tsv ? '\t' : ',';
  for (;;) {
    const char* stop =
        static_cast<const char*>(std::memchr(p, separator, static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    const char* escape =
        tsv ? static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(stop - p)))
            : nullptr;
    if (!escape)
      into.add(p, static_cast<size_t>(stop - p));
    else
      unescape(p, escape, stop, false, into);
    if (stop == end) return;
    p = stop + 1;
  }
}

// Reads the CSV record that starts at p, quotes and all, into `into`.
// Returns where the next record starts, or nullptr where the record does
// not end before `end` and `last` is not set (more input may complete it).
// Counts the line feeds it passes in `linefeeds`; throws fielderror, with
// the line feeds before the record, for a field of no accepted form.
const char* readrecord(const char* p, const char* end, bool last, bool lenient, fields& into,
                       long& linefeeds) {
  into.clear();
  const long before = linefeeds;
  long feeds = 0;
  const auto fail = [&](const std::string& what) { throw fielderror{before, what}; };
  for (;;) {
    if (p < end && *p == '"') {
      // The field stands in the input as it is, unless a quote within it
      // is written twice: then it is made in scratch from there on.
      const char* const text = p + 1;
      bool doubled = false;
      for (const char* q = text;;) {
        const char* quote =
            static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
        if (!quote) {
          if (!last) return nullptr;
          fail("a field opens a double quote that nothing closes before the end of the file");
        }
        feeds += std::count(q, quote, '\n');
        if (quote + 1 < end && quote[1] == '"') {
          if (!doubled) into.start();
          doubled = true;
          into.put(q, static_cast<size_t>(quote + 1 - q));  // with one quote
          q = quote + 2;
          continue;
        }
        if (quote + 1 == end && !last) return nullptr;
        if (doubled) {
          into.put(q, static_cast<size_t>(quote - q));
          into.end();
        } else {
          into.add(text, static_cast<size_t>(quote - text));
        }
        p = quote + 1;
        break;
      }
      if (p < end && *p != ',' && *p != '\n' && !(*p == '\r' && (p + 1 == end || p[1] == '\n'))) {
        const std::string_view rest(p, static_cast<size_t>(lineend(p, end).first - p));
        fail("a quoted field goes on after its closing double quote ('" + shown(rest, 20) +
             "'); a double quote within it is written twice");
      }
    } else {
      const char* stop = p;
      while (stop < end && *stop != ',' && *stop != '\n') ++stop;
      if (stop == end && !last) return nullptr;
      const char* text = stop;
      // A carriage return before the line feed, or one that ends the file,
      // ends the line as a quoted field's does.
      if (((stop < end && *stop == '\n') || (stop == end && last)) && text > p && text[-1] == '\r')
        --text;
      if (!lenient && std::memchr(p, '"', static_cast<size_t>(text - p)))
        fail("a double quote within a field that does not begin with one ('" +
             shown(std::string_view(p, static_cast<size_t>(text - p))) +
             "'); a field that holds one is quoted whole, the quote written twice");
      into.add(p, static_cast<size_t>(text - p));
      p = stop;
    }
    if (p == end) break;
    if (*p == ',') {
      ++p;
      continue;
    }
    p += *p == '\r' ? 2 : 1;  // the line's end
    if (p > end) p = end;
    ++feeds;
    break;
  }
  linefeeds += feeds;
  return p;
}

// Reads the first record of `text` into `into`: in TSV, or in CSV without
// a double quote, its first line. Gives where the next record starts,
// adding the line feeds passed to `linefeeds`, or null where the record
// goes on past the text and more input may end it (`last` unset). Throws
// fielderror as readrecord() does.
const char* firstrecord(std::string_view text, const dialect& d, bool last, fields& into,
                        long& linefeeds) {
  const char* const end = text.data() + text.size();
  if (d.form == textform::tsv || !std::memchr(text.data(), '"', text.size())) {
    if (!last && !recordfeed(text.data(), text.data(), end, d.mysql)) return nullptr;
    const auto [line, after] = lineend(text.data(), end, d.mysql);
    splitline(text.data(), line, d, into);
    linefeeds += after > text.data() && after[-1] == '\n';
    return after;
  }
  return readrecord(text.data(), end, last, d.lenientquotes, into, linefeeds);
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

// Cuts the CSV text [begin, end), which starts where a record does, into
// up to n pieces of about equal size where records start: after line feeds
// outside double quotes, as the quotes before them tell. Gives the starts
// of the pieces, then `end`. Text of no accepted form may be cut within a
// record, but only after the field that breaks the form, which the piece
// before the cut then finds.
void recordstarts(const char* begin, const char* end, size_t n, std::vector<const char*>& starts) {
  starts.assign(1, begin);
  const auto find = [end](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  const char* p = begin;
  bool quoted = false;  // at p
  const char* quote = find(p, '"');
  const char* feed = find(p, '\n');
  for (size_t k = 1; k < n && p < end; ++k) {
    const char* target = begin + piecestart(static_cast<size_t>(end - begin), n, k);
    for (; quote < target; quote = find(quote + 1, '"')) quoted = !quoted;
    if (target > p) p = target;
    // The first line feed from p on outside quotes.
    for (;;) {
      if (feed < p) feed = find(p, '\n');
      if (feed == end) {
        p = end;
        break;
      }
      if (!quoted && feed < quote) {
        p = feed + 1;
        break;
      }
      if (quote == end) {  // within a quote to the end
        p = end;
        break;
      }
      quoted = !quoted;
      p = quote + 1;
      quote = find(p, '"');
    }
    if (p < end) starts.push_back(p);
  }
  starts.push_back(end);
}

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
  state(const budget& memory, size_t threads, bool native)
      : native(native), reading(memory, threads) {
    pieces.resize(windowpieces(reading.piece, reading.readers));
    data.spilledbefore = spillfile::allwritten();
  }

  dialect form;  // of the file being read
  bool native;   // whether the report is in the native form
  readingbudget reading;
  std::vector<fieldpiece> pieces;
  std::vector<const char*> starts;
  inputdata data;
  // For each table, which columns are bare and what their values are like.
  std::vector<std::vector<bool>> bare;
  std::vector<std::vector<columnstats>> stats;

  void readnames(input& in, const std::string& name);
  long namesline = 1;  // the line of the last file's row of names
  void readrows(input& in, table& t, std::vector<columnstats>& columns);
};

delimitedreader::delimitedreader(const budget& memory, size_t threads, bool native)
    : s(new state(memory, threads, native)) {}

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
  // Notes the first value of the table that the native form cannot hold.
  const size_t index = data.tables.size() - 1;
  bool noted = !native || (!data.unwritables.empty() && data.unwritables.back().table == index);
  const auto unsafe = [&](const std::vector<std::string_view>& row, long line) {
    if (noted) return;
    for (std::string_view v : row)
      if (unwritable(v, false)) {
        data.unwritables.push_back({index, line, "value '" + shown(v) + "'"});
        noted = true;
        return;
      }
  };
  valuenotes notes;
  notes.reset(t.getname().size(), bare.back());
  for (fieldpiece& piece : pieces) piece.bare = &bare.back();
  const size_t window = pieces.size() * reading.piece;
  for (size_t want = window;;) {
    const std::string_view text = in.peeklines(want);
    if (text.empty()) break;
    const char* const end = text.data() + text.size();
    if (text.size() > window) {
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
      if (!next) {
        want = std::max(want, text.size()) * 2;  // the record goes on
        continue;
      }
      const std::vector<std::string_view>& row = large.done();
      t.addlargerow(row);
      for (size_t j = 0; j < columns.size() && j < row.size(); ++j) columns[j].add(row[j]);
      notes.addrow(t.getsch(), row, in.nextline());
      unsafe(row, in.nextline());
      if (row.size() != t.getname().size())
        wrong.add(in.nextline(), row.size(), wrongrows::readas(row), in);
      in.take(next, linefeeds);
      want = window;
      continue;
    }
    const size_t n =
        std::clamp<size_t>((text.size() + reading.piece - 1) / reading.piece, 1, pieces.size());
    size_t used = n;
    const bool quoted = form.form == textform::csv && std::memchr(text.data(), '"', text.size());
    if (!quoted) {
      // A record a line: the lines are cut into pieces, one a thread. In
      // MySQL's form the window may end in a line feed that a backslash
      // escapes: the pieces end at the last record that it holds whole.
      const char* whole = end;
      if (form.mysql && !in.holdsrest(text)) {
        whole = lastrecordend(text.data(), end);
        if (!whole) {
          want = std::max(want, text.size()) * 2;
          continue;
        }
      }
      const size_t size = static_cast<size_t>(whole - text.data());
      starts.clear();
      for (size_t k = 0; k <= n; ++k)
        starts.push_back(
            recordstart(text.data(), text.data() + piecestart(size, n, k), whole, form.mysql));
      for (fieldpiece& piece : pieces) piece.checking = !noted;
      inparallel(n, [&](size_t k) { pieces[k].readlines(starts[k], starts[k + 1], form, t); });
    } else {
      // Quoted fields may hold line feeds: the window is cut where records
      // start, and the last piece reads up to the last record that the
      // window holds whole.
      // Stray quotes, which lenient reading takes as data, would cut the
      // window where no record starts: such a window is read by one
      // thread.
      recordstarts(text.data(), end, form.lenientquotes ? 1 : n, starts);
      used = starts.size() - 1;
      for (fieldpiece& piece : pieces) piece.checking = !noted;
      std::vector<std::optional<fielderror>> errors(used);
      const bool rest = in.holdsrest(text);
      inparallel(used, [&](size_t k) {
        try {
          pieces[k].readrecords(starts[k], starts[k + 1], k + 1 < used || rest, form.lenientquotes,
                                t);
        } catch (const fielderror& e) {
          errors[k] = e;
        }
      });
      long line = in.nextline();
      for (size_t k = 0; k < used; line += pieces[k++].linefeeds)
        if (errors[k]) throw inputerror(line + errors[k]->linefeeds, errors[k]->message);
      if (pieces[used - 1].stop == text.data()) {
        want = std::max(want, text.size()) * 2;  // a record longer than the window
        continue;
      }
    }
    takepieces(in, t, wrong, pieces, used, [&](const fieldpiece& piece, long line) {
      for (size_t j = 0; j < columns.size(); ++j) columns[j].add(piece.stats[j]);
      notes.add(piece.notes, line);
      if (piece.unsafe) unsafe({piece.unsafe->second}, line + piece.unsafe->first);
    });
    want = window;
  }
  in.get();  // the end of the input
  wrong.finish(in);
  notes.warn(t, in);
}

inputdata delimitedreader::finish() {
  inputdata& data = s->data;
  std::vector<table>& tables = data.tables;
  // Each name's type: the first a header cell gives it, else from the
  // values under it.
  struct named {
    std::optional<int32_t> given;
    columnstats values;
    bool bare = false;
  };
  std::unordered_map<std::string, named> byname;
  std::vector<std::string> order;  // of the bare names, as first met
  for (size_t t = 0; t < tables.size(); ++t)
    for (size_t j = 0; j < tables[t].getname().size(); ++j) {
      const std::string& name = tables[t].getname()[j];
      const auto [entry, added] = byname.try_emplace(name);
      named& n = entry->second;
      if (!s->bare[t][j] && !n.given) n.given = tables[t].getsch()[j];
      if (s->bare[t][j] && !n.bare) order.push_back(name);
      n.bare = n.bare || s->bare[t][j];
      n.values.add(s->stats[t][j]);
    }
  for (const std::string& name : order) {
    named& n = byname[name];
    if (!n.given) {
      n.given = n.values.integers
                    ? 0
                    : static_cast<int32_t>(std::min<size_t>(std::max<size_t>(n.values.widest, 1),
                                                            std::numeric_limits<int32_t>::max()));
      data.inferred.push_back(
          "column " + shownname(name) + ": " + typetext(*n.given) +
          (n.values.integers ? ", as every value is an integer" : ", from the widest value"));
    } else {
      data.inferred.push_back("column " + shownname(name) + ": " + typetext(*n.given) +
                              ", as a header names it");
    }
  }
  typeclashes clashes;
  std::string header = "join(";
  for (size_t t = 0; t < tables.size(); ++t) {
    for (size_t j = 0; j < tables[t].getname().size(); ++j)
      if (s->bare[t][j]) tables[t].getsch()[j] = *byname[tables[t].getname()[j]].given;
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
