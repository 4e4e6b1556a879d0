#include "read/fields.h"

#include <cstring>

#include "base/parallel.h"
#include "base/shown.h"

namespace {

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

}  // namespace

std::pair<const char*, const char*> lineend(const char* p, const char* end, bool mysql) {
  const char* feed = recordfeed(p, p, end, mysql);
  if (!feed) return {end > p && end[-1] == '\r' ? end - 1 : end, end};
  return {feed > p && feed[-1] == '\r' ? feed - 1 : feed, feed + 1};
}

const char* lastrecordend(const char* begin, const char* end) {
  for (const char* p = end;;) {
    const void* feed = memrchr(begin, '\n', static_cast<size_t>(p - begin));
    if (!feed) return nullptr;
    p = static_cast<const char*>(feed);
    if (endsrecord(begin, p)) return p + 1;
  }
}

const char* recordstart(const char* begin, const char* p, const char* end, bool mysql) {
  if (p == begin || (p[-1] == '\n' && (!mysql || endsrecord(begin, p - 1)))) return p;
  const char* feed = recordfeed(begin, p, end, mysql);
  return feed ? feed + 1 : end;
}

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
