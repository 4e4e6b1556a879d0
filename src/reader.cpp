#include "reader.h"

#include <limits>

namespace {

bool iswhitespace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

// Reads the columns of a schema line after its "(", up to and including the
// line feed that ends it.
class schemaline {
 public:
  schemaline(input& in, const std::string& tablename)
      : in(in), tablename(tablename), line(in.line()) {}

  void read(std::vector<std::string>& name, std::vector<int32_t>& sch) {
    int c = '(';
    while (c != '\n') {
      std::string column;
      for (c = next(); c != ' '; c = next()) column += static_cast<char>(c);
      c = next();
      int32_t code = 0;
      if (c != 'i') {
        while (c != '(') c = next();
        std::string width;
        for (c = next(); c != ')'; c = next()) width += static_cast<char>(c);
        if (!parsewidth(width, code))
          throw inputerror(line, "width '" + shown(width) + "' of column " + shown(column) +
                                     " in table " + shown(tablename) +
                                     " does not fit a 32-bit integer");
      }
      name.push_back(std::move(column));
      sch.push_back(code);
      do c = next();
      while (c != ' ' && c != ')');
      if (c == ')') c = afterlist();
    }
  }

 private:
  // A character within the line: the line feed and the end of the input
  // both come too early here.
  int next() {
    int c = in.get();
    if (c == '\n')
      throw inputerror(line,
                       "schema line of table " + shown(tablename) + " ends inside its column list");
    if (c == input::end)
      throw inputerror(line, "input ends inside the schema line of table " + shown(tablename));
    return c;
  }

  // The character after a ")" that may close the column list: blanks and
  // tabs are passed over, and the end of the input counts as the line end.
  int afterlist() {
    int c;
    do c = in.get();
    while (c == ' ' || c == '\t');
    return c == input::end ? '\n' : c;
  }

  input& in;
  const std::string& tablename;
  const long line;
};

}  // namespace

std::string shown(std::string_view text) {
  constexpr size_t most = 40;
  std::string s(text.substr(0, most));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text.size() > most ? s + "..." : s;
}

bool input::refill() {
  if (ended) return false;
  if (blocksize < (size_t{1} << 20)) {
    blocksize = blocksize == 0 ? 4096 : 2 * blocksize;
    block.reset(new char[blocksize]);
  }
  const std::streamsize n = buf.sgetn(block.get(), static_cast<std::streamsize>(blocksize));
  next = block.get();
  limit = next + (n > 0 ? n : 0);
  // sgetn() comes back short only at the end, which a terminal signals
  // once: reading on would wait for another.
  ended = n < static_cast<std::streamsize>(blocksize);
  return n > 0;
}

int input::getuntil(const std::array<bool, 256>& stop, std::string& out) {
  for (;;) {
    const char* p = next;
    while (p < limit && !stop[static_cast<unsigned char>(*p)]) ++p;
    if (p > next) {
      if (last == '\n') ++line_;
      last = static_cast<unsigned char>(p[-1]);
      out.append(next, p);
      next = p;
    }
    if (p < limit || !refill()) return get();
  }
}

int input::getskip() {
  int c;
  do c = get();
  while (iswhitespace(c));
  return c;
}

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

table readschema(input& in) {
  std::string tablename;
  for (int c = in.getskip(); c != '('; c = in.getskip()) {
    if (c == input::end)
      throw inputerror(in.line(),
                       tablename.empty()
                           ? "input ends before the schema line of the next table "
                             "(the header announces more tables than follow)"
                           : "input ends inside the schema line of table " + shown(tablename));
    tablename += static_cast<char>(c);
  }
  std::vector<std::string> name;
  std::vector<int32_t> sch;
  schemaline(in, tablename).read(name, sch);
  return table(std::move(tablename), std::move(name), std::move(sch));
}

namespace {

// The characters that end a piece of a row line.
constexpr std::array<bool, 256> rowstops = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {'\'', ',', ' ', '\n', '\r'}) stop[c] = true;
  return stop;
}();

}  // namespace

void readtable(input& in, table& t) {
  std::string text;          // the values of the line being read, back to back
  std::vector<size_t> ends;  // where each of them ends in text
  std::vector<std::string_view> values;
  const auto endvalue = [&] {
    if (text.size() > (ends.empty() ? 0 : ends.back())) ends.push_back(text.size());
  };
  int c = in.get();
  bool ended = false;
  while (!ended && !in.exhausted()) {
    for (; c != '\n' && !in.exhausted(); c = in.getuntil(rowstops, text)) {
      if (c == '\'' || c == ',' || c == ' ')
        endvalue();
      else
        text += static_cast<char>(c);
    }
    endvalue();
    values.clear();
    for (size_t k = 0; k < ends.size(); ++k) {
      const size_t start = k == 0 ? 0 : ends[k - 1];
      values.emplace_back(text.data() + start, ends[k] - start);
    }
    t.addrow(values);
    text.clear();
    ends.clear();
    c = in.get();
    ended = c == '\n';
  }
}
