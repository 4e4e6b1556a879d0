/*
 * Sums up, column by column, the values that look wrong in a table and turns the sums into
 * warnings. reset comes first, since add and warn go over only the columns it made. Notes of
 * separate pieces are merged by add in row order, because a line already held wins over a later
 * one.
 */
#include "read/valuenotes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/shown.h"
#include "base/typecode.h"

void valuenotes::reset(size_t n, const std::vector<bool>& skipped) {
  columns.assign(n, column{});
  // Kept only where some column is passed over, so that a native table's
  // rows look at no mark.
  const bool some = std::find(skipped.begin(), skipped.end(), true) != skipped.end();
  unchecked = some ? skipped : std::vector<bool>();
  // A `skipped` shorter than n leaves the remaining columns checked; addrow indexes the marks by
  // column, so there must be n.
  if (some) unchecked.resize(n, false);
  anychecked = !some || std::find(unchecked.begin(), unchecked.end(), false) != unchecked.end();
  odd = 0;
  oddline = 0;
}

void valuenotes::addbytes(const char* begin, const char* end, long line) {
  if (odd != 0 || begin >= end) return;
  const size_t n = static_cast<size_t>(end - begin);
  const char* quote = static_cast<const char*>(std::memchr(begin, '"', n));
  // The search ends at the quote, so a tab found here comes before it and is the one to note.
  const char* tab = static_cast<const char*>(std::memchr(begin, '\t', quote ? quote - begin : n));
  const char* first = tab ? tab : quote;
  if (!first) return;
  odd = *first;
  // With `line` 7 and two line feeds before the byte, this gives 9.
  oddline = line + std::count(begin, first, '\n');
}

void valuenotes::add(const valuenotes& later, long first) {
  for (size_t j = 0; j < columns.size() && j < later.columns.size(); ++j) {
    column& c = columns[j];
    const column& l = later.columns[j];
    if (c.wide == 0) c.firstwide = first + l.firstwide;
    if (c.notint == 0) c.firstnotint = first + l.firstnotint;
    c.wide += l.wide;
    c.notint += l.notint;
  }
  if (odd == 0 && later.odd != 0) {
    odd = later.odd;
    oddline = first + later.oddline;
  }
}

namespace {

std::string values(size_t n) { return n == 1 ? "a value" : std::to_string(n) + " values"; }

}  // namespace

void valuenotes::warn(const table& t, input& in) const {
  const std::string of = " of table " + shownname(t.gettablename());
  for (size_t j = 0; j < columns.size(); ++j) {
    const column& c = columns[j];
    // Table t needs a name and a type code for each column noted.
    const std::string name = "column " + shownname(t.getname()[j]) + of;
    if (c.wide > 0)
      in.warn(c.firstwide, name + " has " + values(c.wide) + " wider than its " +
                               typetext(t.getsch()[j]) +
                               (c.wide > 1 ? ", the first on this line" : ""));
    if (c.notint > 0)
      in.warn(c.firstnotint, name + " is int, but " + values(c.notint) +
                                 (c.notint == 1 ? " is not an integer" : " are not integers") +
                                 (c.notint > 1 ? ", the first on this line" : ""));
  }
  if (odd != 0)
    in.warn(oddline, std::string("a value") + of + " holds a " +
                         (odd == '"' ? "double quote" : "tab") +
                         ", the first on this line: only single quotes, commas and blanks "
                         "separate values, so it is part of the value");
}
