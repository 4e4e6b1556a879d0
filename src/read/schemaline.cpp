// The schema line of a table: its name and columns, and the warnings for a
// line not of the accepted form.

#include <algorithm>
#include <limits>

#include "base/shown.h"
#include "base/typecode.h"
#include "read/reader.h"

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
