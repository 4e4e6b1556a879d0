#ifndef NATJOIN_WRITE_TEXTFORM_H
#define NATJOIN_WRITE_TEXTFORM_H

// The forms a block is written in: the report's own, and CSV and TSV, which
// write a table as a row of its columns' names and a row per row.

#include <array>
#include <string_view>

// `excel` is CSV as Excel reads it best: rows end in CRLF (a line break
// within a field stays as it is), after a UTF-8 byte-order mark that the
// report writes first, so that Excel reads "Ödegaard" as UTF-8.
enum class textform { native, csv, tsv, excel };

inline bool iscsv(textform form) { return form == textform::csv || form == textform::excel; }

namespace textformdetail {

// The bytes that make a CSV field quoted, and those a TSV field escapes.
constexpr std::array<bool, 256> bytes(std::string_view of) {
  std::array<bool, 256> is{};
  for (char c : of) is[static_cast<unsigned char>(c)] = true;
  return is;
}
constexpr std::array<bool, 256> csvquoted = bytes(",\"\r\n");
constexpr std::array<bool, 256> tsvescaped = bytes("\\\t\r\n");

}  // namespace textformdetail

// Puts `value` as a field of a CSV or TSV row. A CSV field goes in double
// quotes, its own doubled, where it holds a comma, a double quote, a
// carriage return or a line feed, or where it is empty and `alone` in its
// row (a row that is an empty line would be passed over when read back). A
// TSV field has its backslashes, tabs, line feeds and carriage returns
// written as \\, \t, \n and \r, as the TSV reader reads them; but `\N`,
// which the reader keeps as a NULL of PostgreSQL's and MySQL's exports
// reads, is written as it is, so that it goes back into them as a NULL.
template <class Out>
void putfield(Out& out, textform form, std::string_view value, bool alone) {
  using namespace textformdetail;
  const auto& special = iscsv(form) ? csvquoted : tsvescaped;
  size_t first = 0;
  while (first < value.size() && !special[static_cast<unsigned char>(value[first])]) ++first;
  if ((first == value.size() && !(alone && value.empty() && iscsv(form))) ||
      (form == textform::tsv && value == "\\N")) {
    out.put(value);
    return;
  }
  if (iscsv(form)) {
    out.put('"');
    for (size_t from = 0;;) {
      const size_t quote = value.find('"', from);
      if (quote == std::string_view::npos) {
        out.put(value.substr(from));
        break;
      }
      out.put(value.substr(from, quote + 1 - from));
      out.put('"');
      from = quote + 1;
    }
    out.put('"');
    return;
  }
  out.put(value.substr(0, first));
  for (size_t i = first; i < value.size(); ++i) {
    const char c = value[i];
    if (!special[static_cast<unsigned char>(c)]) {
      out.put(c);
      continue;
    }
    out.put('\\');
    out.put(c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\');
  }
}

// Puts a row of fields, any row with size() and operator[](j) giving a
// std::string_view, and its line feed.
template <class Out, class Row>
void putfields(Out& out, textform form, const Row& r) {
  const char separator = iscsv(form) ? ',' : '\t';
  for (size_t j = 0, n = r.size(); j < n; ++j) {
    if (j > 0) out.put(separator);
    putfield(out, form, r[j], n == 1);
  }
  if (form == textform::excel) out.put('\r');
  out.put('\n');
}

#endif
