// The size of a report before it is written, as the free-space warning
// weighs it: the text's own bytes, never fewer.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "read/readinput.h"
#include "report/report.h"
#include "testutil.h"

namespace {

struct sized {
  uint64_t estimate, written;
};

// The size `text`'s report is given before it is written in `shape`, with
// no room to spare so that its text is counted, and what it then writes.
sized sizeandtext(const std::string& text, const reportform& shape, const budget& b = {}) {
  std::istringstream in(text);
  report r(readinput(in, b, tempdir()), b, tempdir());
  const reportsize size = r.size(shape, 0);
  std::ostringstream out;
  r.write(out, nullptr, shape);
  return {size.blocks + size.bytes, out.str().size()};
}

TEST(ReportSize, IsTheTextThatIsWritten) {
  std::string ints = "j(t)\nt(x int)\n";
  for (int i = 0; i < 20000; ++i) ints += std::to_string(i * 7919 % 100003) + "\n";
  std::string join = "j(a, b)\na(x int, y char(9))\n";
  for (int i = 0; i < 3000; ++i) join += std::to_string(i) + ", 'v" + std::to_string(i % 7) + "'\n";
  join += "\nb(x int, z int)\n";
  for (int i = 0; i < 3000; ++i) join += std::to_string(i % 1500) + ", " + std::to_string(i) + "\n";
  const std::string product =
      "j(a, b, c)\na(x char(3))\n'a,b'\n'c'\n\nb(y int)\n1\n22\n333\n\nc(z char(1))\nq\n";
  const std::string oddvalues = "j(a)\nt(x int, y char(4))\n1, ab\n2\n\n3, c, d, e\n";
  struct sizecase {
    const char* name;
    const std::string& input;
  };
  const sizecase cases[] = {
      {"one table of integers", ints},
      {"two tables joined", join},
      {"a product", product},
      {"rows short and long", oddvalues},
  };
  for (const sizecase& c : cases)
    for (const textform form : {textform::native, textform::csv, textform::tsv})
      for (const bool resultonly : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(static_cast<int>(form)) +
                     (resultonly ? ", result only" : ""));
        const sized s = sizeandtext(c.input, {form, resultonly});
        EXPECT_EQ(s.estimate, s.written);
      }
}

TEST(ReportSize, OfASpilledTableIsNoLessAndNotMuchMore) {
  std::string text = "j(t)\nt(x int, y char(20))\n";
  for (int i = 0; i < 5000; ++i)
    text += std::to_string(i % 4000) + ", 'value " + std::to_string(i % 97) + "'\n";
  for (const textform form : {textform::native, textform::csv}) {
    SCOPED_TRACE(static_cast<int>(form));
    const sized s = sizeandtext(text, {form, false}, budget{4096});
    EXPECT_GE(s.estimate, s.written);
    EXPECT_LE(s.estimate, s.written + s.written / 10);
  }
}

}  // namespace
