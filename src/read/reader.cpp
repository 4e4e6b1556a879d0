#include "read/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/bytebuffer.h"
#include "base/shown.h"
#include "base/typecode.h"

namespace {

bool isdecimal(int c) { return c >= '0' && c <= '9'; }

// The decimal value at the start of `text`: leading whitespace skipped, an
// optional sign, then digits up to the first non-digit; no digits give 0.
// Returns false when the value does not fit an int32_t.
bool parsewidth(const std::string& text, int32_t& code) {
  size_t i = 0;
  while (i < text.size() && iswhitespace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t value = 0;
  for (; i < text.size() && isdecimal(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return false;
  }
  code = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// Characters that a table or column name of the accepted form never holds.
bool namestop(char c) {
  return iswhitespace(c) || c == '(' || c == ')' || c == ',' || c == '\'' || c == '"';
}

// Whether the text of a schema line after its "(" has the accepted form:
// columns `name type` separated by ", ", a ")", then only blanks and tabs.
// A type is a word that begins with "i", or a word followed by a width in
// parentheses; the width's text is judged on its own (`widthsofform`).
bool columnsofform(std::string_view text) {
  size_t i = 0;
  const auto word = [&](auto stops) {
    const size_t start = i;
    while (i < text.size() && !stops(text[i])) ++i;
    return i > start;
  };
  const auto take = [&](char c) { return i < text.size() && text[i++] == c; };
  for (;;) {
    if (!word(namestop) || !take(' ')) return false;
    if (i < text.size() && text[i] == 'i') {
      word([](char c) { return iswhitespace(c) || c == ')' || c == ','; });
    } else if (!word(namestop) || !take('(') ||
               (word([](char c) { return c == ')'; }), !take(')'))) {
      return false;
    }
    if (i < text.size() && text[i] == ')') break;
    if (!take(',') || !take(' ')) return false;
  }
  for (++i; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

// Where the column list `text`, which the reader could not read, first
// breaks the accepted form, for a message: the last column read well, what
// stands where the form broke, and what was expected there. `end` names
// what ended the text ("line" or "input"). Empty when it does not break it.
std::string schemabreak(std::string_view text, const std::string& end) {
  size_t i = 0;
  std::string place;  // "after column x: ", or "column y: " within column y
  const auto from = [&](size_t at) { return "'" + shown(text.substr(at)) + "'"; };
  const std::string unclosed = "no ')' before the " + end + " ends";
  for (;;) {
    const size_t start = i;
    while (i < text.size() && !namestop(text[i])) ++i;
    const std::string_view column = text.substr(start, i - start);
    if (!column.empty()) place = "column " + shownname(column) + ": ";
    if (i == text.size()) return place + unclosed;
    if (column.empty()) return place + from(i) + " where a column name was expected";
    if (text[i] == '	') return place + "a tab before its type, where a blank was expected";
    if (text[i] != ' ') return place + from(i) + " where a blank and its type were expected";
    ++i;
    if (i < text.size() && text[i] == 'i') {
      while (i < text.size() && !iswhitespace(text[i]) && text[i] != ')' && text[i] != ',') ++i;
    } else {
      if (i < text.size() && iswhitespace(text[i]))
        return place + "more than one blank before its type";
      const size_t word = i;
      while (i < text.size() && !namestop(text[i])) ++i;
      if (i == text.size()) return place + unclosed;
      if (i == word || text[i] != '(')
        return place + from(word) + " where a type, int or char(N), was expected";
      i = text.find(')', i);
      if (i == std::string_view::npos) return place + unclosed;
      ++i;
    }
    place = "after column " + shownname(column) + ": ";
    if (i == text.size()) return place + unclosed;
    if (text[i] == ')') {
      const size_t other = text.find_first_not_of(" \t", i + 1);
      if (other == std::string_view::npos) return {};
      return from(other) + " after ')'";
    }
    if (text.substr(i, 2) == " ,") return place + "a blank before ','";
    if (text.substr(i, 2) != ", " || (i + 2 < text.size() && iswhitespace(text[i + 2])))
      return place + from(i) + " where ', ' and the next column were expected";
    i += 2;
  }
}

bool widthofform(const std::string& width) {
  return !width.empty() && width.find_first_not_of("0123456789") == std::string::npos;
}

// Reads the columns of a schema line after its "(", up to and including the
// line feed that ends it, keeping the text it read for the warnings.
class schemaline {
 public:
  schemaline(input& in, const std::string& tablename)
      : in(in), tablename(tablename), line(in.line()) {}

  void read(std::vector<std::string>& name, std::vector<int32_t>& sch) {
    for (bool more = true; more;) {
      std::string column;
      int c;
      for (c = next(); c != ' '; c = next()) column += static_cast<char>(c);
      c = next();
      int32_t code = 0;
      if (c != 'i') {
        while (c != '(') c = next();
        std::string width;
        for (c = next(); c != ')'; c = next()) width += static_cast<char>(c);
        if (!parsewidth(width, code))
          throw inputerror(line, "width '" + shown(width) + "' of column " + shownname(column) +
                                     " in table " + shownname(tablename) +
                                     " does not fit a 32-bit integer");
        if (code <= 0) badwidths.push_back({column, width});
        widthsofform = widthsofform && (code <= 0 || widthofform(width));
      }
      name.push_back(std::move(column));
      sch.push_back(code);
      do c = next();
      while (c != ' ' && c != ')');
      more = c == ' ' || !listends();
    }
  }

  // The text read after the "(", without the line feed.
  const std::string& text() const { return raw; }
  // Whether every width that makes a char column is a plain decimal number.
  bool widthsofform = true;
  // The columns whose width is not a positive number, and that width.
  std::vector<std::pair<std::string, std::string>> badwidths;

 private:
  // A character within the line: the line feed and the end of the input
  // both come too early here.
  int next() {
    int c;
    if (!replay.empty()) {
      c = static_cast<unsigned char>(replay.front());
      replay.erase(0, 1);
    } else {
      c = get();
    }
    if (c == '\n' || c == input::end) {
      const std::string where = schemabreak(raw, c == '\n' ? "line" : "input");
      throw inputerror(line, "schema line of table " + shownname(tablename) + ": " +
                                 (where.empty() ? "the column list does not end" : where));
    }
    return c;
  }

  int get() {
    const int c = in.get();
    if (c != '\n' && c != input::end) raw += static_cast<char>(c);
    return c;
  }

  // After a ")" that may close the column list, takes one more character.
  // The line ends there when that is the line feed or the end of the input,
  // or a blank or tab with nothing but blanks and tabs up to the line end.
  // Otherwise the next column starts after that character, and what was
  // read past it to find out is read again.
  bool listends() {
    int c = get();
    if (c == '\n' || c == input::end) return true;
    if (c != ' ' && c != '\t') return false;
    std::string blanks;
    while ((c = get()) == ' ' || c == '\t') blanks += static_cast<char>(c);
    if (c == '\n' || c == input::end) return true;
    replay = blanks + static_cast<char>(c);
    return false;
  }

  input& in;
  const std::string& tablename;
  const long line;
  std::string raw, replay;
};

// The schema line as read, for a message, its names as messages show them.
std::string readas(const std::string& tablename, const std::vector<std::string>& name,
                   const std::vector<int32_t>& sch) {
  std::string text = shownname(tablename) + "(";
  for (size_t j = 0; j < name.size(); ++j)
    text += (j > 0 ? ", " : "") + shownname(name[j]) + " " + typetext(sch[j]);
  return text + ")";
}

}  // namespace

int64_t preread(input& in, std::ostream& out) {
  std::string echo;
  int64_t count = 1;
  int c = input::end;
  while (c != '(' && !in.exhausted()) {
    if (int next = in.getskip(); next != input::end) echo += static_cast<char>(c = next);
  }
  while (c != ')' && !in.exhausted()) {
    if (c == ',') ++count;
    if (int next = in.getskip(); next != input::end) echo += static_cast<char>(c = next);
  }
  echo += "\n\n";
  out << echo;
  return count;
}

table readschema(input& in, long headerline) {
  // The name: every character up to the "(", whitespace skipped. It is of
  // the accepted form when nothing was skipped within it, except after text
  // left on the header's line, which gets a warning of its own.
  std::string tablename;
  bool skipped = false, gap = false;
  long textline = 0, lastline = 0;
  for (int c = in.getskip(); c != '('; c = in.get()) {
    if (c == input::end)
      throw endbeforeschema(
          in.line(),
          tablename.empty() ? "input ends before the schema line of the next table"
                            : "input ends inside the schema line of table " + shownname(tablename),
          tablename, textline);
    if (iswhitespace(c)) {
      skipped = !tablename.empty();
      continue;
    }
    if (tablename.empty()) textline = in.line();
    gap = gap || (skipped && lastline != headerline);
    skipped = false;
    lastline = in.line();
    tablename += static_cast<char>(c);
  }
  gap = gap || skipped;
  if (textline != 0 && textline == headerline)
    in.warn(headerline,
            "text after the header's ')' on its line is read as the start of the "
            "name of table " +
                shownname(tablename));

  std::vector<std::string> name;
  std::vector<int32_t> sch;
  schemaline columns(in, tablename);
  const long line = in.line();
  columns.read(name, sch);
  const bool nameofform =
      !tablename.empty() && !gap && std::none_of(tablename.begin(), tablename.end(), namestop);
  if (!nameofform || !columnsofform(columns.text()) || !columns.widthsofform) {
    in.warn(line, "schema line of table " + shownname(tablename) +
                      " is not of the form name(column type, ...): read as " +
                      readas(tablename, name, sch));
  } else {
    for (const auto& [column, width] : columns.badwidths)
      in.warn(line, "width '" + shown(width) + "' of column " + shownname(column) + " in table " +
                        shownname(tablename) +
                        " is not a positive number: the column is read as int");
  }
  return table(std::move(tablename), std::move(name), std::move(sch));
}

namespace {

// The characters that end a value of a row line, besides its end.
constexpr std::array<bool, 256> separators = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {'\'', ',', ' '}) stop[c] = true;
  return stop;
}();

// Where the first empty line of `text`, which starts at a line start, ends:
// a line feed alone or after a carriage return, the first line not counted
// when it is the block's `first` (a row even when empty); the size of the
// text when it holds none.
size_t blockend(std::string_view text, bool first) {
  size_t at = 0;  // a line start
  for (bool row = first;; row = false) {
    if (!row && text.substr(at, 1) == "\n") return at + 1;
    if (!row && text.substr(at, 2) == "\r\n") return at + 2;
    const size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) return text.size();
    at = feed + 1;
  }
}

// How many rows of the wrong length a table warns of one by one.
constexpr size_t shownrows = 10;

std::string wronglength(const table& t, size_t values) {
  const size_t columns = t.getname().size();
  return "row of table " + shownname(t.gettablename()) + " has " + std::to_string(values) +
         (values == 1 ? " value, not " : " values, not ") + std::to_string(columns) +
         (values < columns
              ? ": it takes no part in the join"
              : ": values past column " + std::to_string(columns) + " take no part in the join");
}

// The values of the row line [p, end): the pieces between separators, the
// empty ones dropped, into `values`; returns their bytes.
size_t splitrow(const char* p, const char* end, std::vector<std::string_view>& values) {
  values.clear();
  size_t bytes = 0;
  while (p < end) {
    while (p < end && separators[static_cast<unsigned char>(*p)]) ++p;
    const char* start = p;
    while (p < end && !separators[static_cast<unsigned char>(*p)]) ++p;
    if (p > start) {
      values.emplace_back(start, static_cast<size_t>(p - start));
      bytes += values.back().size();
    }
  }
  return bytes;
}

// Whether the values of a row read like a schema line: `name(column`, type
// words, and a last value that ends with ")".
bool schemalike(const std::vector<std::string_view>& values) {
  const size_t n = values.size();
  return n >= 2 && n % 2 == 0 && values[n - 1].back() == ')' && values[0].front() != '(' &&
         values[0].find('(') != std::string_view::npos;
}

// The rows of a piece of a row block, read on a thread of its own into
// records back to back (record.h), and what the warnings need of them.
// Pieces are used again, keeping their memory. Each sits on cache lines of
// its own, as threads fill them side by side.
class alignas(cacheline) rowpiece {
 public:
  // Reads the lines in [begin, end), which starts at a line start and ends
  // after a line feed or at the end of the input, up to and including the
  // empty line that ends the block. The first line is a row even when empty
  // if `firstisrow`.
  void read(const char* begin, const char* end, bool firstisrow, const table& t) {
    data.clear();
    count = 0;
    linefeeds = 0;
    blockends = false;
    wrong = 0;
    wrongrows.clear();
    schemarow = -1;
    const char* p = begin;
    while (p < end) {
      const char* feed =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* text = feed ? feed : end;
      if (feed && text > p && text[-1] == '\r') --text;
      if (feed && text == p && !(firstisrow && p == begin)) {
        blockends = true;
        p = feed + 1;
        ++linefeeds;
        break;
      }
      addrow(p, text, t);
      p = feed ? feed + 1 : end;
      linefeeds += feed != nullptr;
    }
    stop = p;
  }

  // The rows read.
  records rows() const { return {data.text().data(), data.text().size(), count}; }

  long linefeeds = 0;          // in the lines read
  const char* stop = nullptr;  // where reading stopped
  bool blockends = false;      // reading stopped after the empty line that ends the block
  size_t wrong = 0;            // rows with another number of values than columns
  // The first shownrows + 1 of them: the line, counted from the piece's
  // first line as 0, and the number of values.
  std::vector<std::pair<long, size_t>> wrongrows;
  long schemarow = -1;  // the first row that reads like a schema line, so counted

 private:
  // Adds the row of the line text [p, end).
  void addrow(const char* p, const char* end, const table& t) {
    const size_t bytes = splitrow(p, end, values);
    t.checkrow(values.size(), bytes);
    writerecord(data.extend(4 + 4 * values.size() + bytes), values, values.size());
    ++count;
    if (values.size() != t.getname().size() && wrong++ <= shownrows)
      wrongrows.emplace_back(linefeeds, values.size());
    if (schemarow < 0 && schemalike(values)) schemarow = linefeeds;
  }

  textbuffer data;  // the records
  size_t count = 0;
  std::vector<std::string_view> values;  // of the line being read
};

// The start of the first line that starts at or after `p`, or `end`.
const char* linestart(const char* begin, const char* p, const char* end) {
  if (p == begin || p[-1] == '\n') return p;
  const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p));
  return feed ? static_cast<const char*>(feed) + 1 : end;
}

}  // namespace

struct rowreader::buffers {
  std::vector<rowpiece> pieces;
  std::vector<const char*> starts;
  std::vector<std::string_view> values;
};

rowreader::rowreader(size_t threads, size_t piece) : kept(new buffers), piecebytes(piece) {
  // A piece a thread, in a window of input of up to 64 MiB.
  kept->pieces.resize(
      std::clamp<size_t>((size_t{64} << 20) / piecebytes, 1, std::max<size_t>(threads, 1)));
}

rowreader::~rowreader() = default;

long readtable(input& in, table& t, size_t threads, size_t piece) {
  return rowreader(threads, piece).read(in, t);
}

long rowreader::read(input& in, table& t) {
  std::vector<rowpiece>& pieces = kept->pieces;
  std::vector<const char*>& starts = kept->starts;
  std::vector<std::string_view>& values = kept->values;
  size_t wrong = 0;  // rows with another number of values
  long firstunshown = 0;
  const auto wronglengthat = [&](long line, size_t count) {
    if (++wrong <= shownrows)
      in.warn(line, wronglength(t, count));
    else if (wrong == shownrows + 1)
      firstunshown = line;
  };
  long schemarow = 0;
  for (bool first = true;; first = false) {
    const size_t window = pieces.size() * piecebytes;
    const std::string_view text = in.peeklines(window);
    if (text.empty()) {
      in.get();  // the end of the input
      break;
    }
    if (text.size() > window) {
      // A line longer than the window, and so a row: its values are added
      // where they stand in the input, not copied into a piece first.
      const bool feed = text.back() == '\n';
      const size_t length =
          text.size() - feed - (feed && text.size() > 1 && text.end()[-2] == '\r');
      splitrow(text.data(), text.data() + length, values);
      t.addlargerow(values);
      if (values.size() != t.getname().size()) wronglengthat(in.nextline(), values.size());
      if (schemarow == 0 && schemalike(values)) schemarow = in.nextline();
      in.take(text.data() + text.size(), feed);
      continue;
    }
    const char* const end = text.data() + text.size();
    // The window ends at a line end, a little short of a whole number of
    // pieces: those it nearly fills, of equal size, up to where the block
    // ends, so that a small table takes one piece, not a thread a piece.
    // Looked for in the first piece of the first window only: a larger
    // table has its pieces anyway.
    size_t span = text.size();
    if (first) {
      const std::string_view head = text.substr(0, piecebytes);
      if (const size_t end = blockend(head, true); end < head.size()) span = end;
    }
    const size_t n = std::clamp<size_t>((span + piecebytes - 1) / piecebytes, 1, pieces.size());
    starts.clear();
    for (size_t k = 0; k <= n; ++k)
      starts.push_back(linestart(text.data(), text.data() + piecestart(text.size(), n, k), end));
    inparallel(n, [&](size_t k) { pieces[k].read(starts[k], starts[k + 1], first && k == 0, t); });

    // The pieces up to the one that ends the block.
    size_t used = 0;
    while (used < n && !pieces[used++].blockends) {
    }
    std::vector<records> rows;
    for (size_t k = 0; k < used; ++k) rows.push_back(pieces[k].rows());
    t.addrecords(rows);

    long line = in.nextline();
    long linefeeds = 0;
    for (size_t k = 0; k < used; ++k) {
      const rowpiece& piece = pieces[k];
      for (const auto& [offset, count] : piece.wrongrows) wronglengthat(line + offset, count);
      if (schemarow == 0 && piece.schemarow >= 0) schemarow = line + piece.schemarow;
      wrong += piece.wrong - piece.wrongrows.size();
      line += piece.linefeeds;
      linefeeds += piece.linefeeds;
    }
    const rowpiece& last = pieces[used - 1];
    in.take(last.stop, linefeeds);
    if (last.blockends) break;
  }
  const size_t columns = t.getname().size();
  if (wrong > shownrows)
    in.warn(firstunshown, std::to_string(wrong - shownrows) + " more rows of table " +
                              shownname(t.gettablename()) + " have another number of values than " +
                              std::to_string(columns) + ", the first on this line");
  return schemarow;
}
