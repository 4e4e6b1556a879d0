// natjoin [OPTION]... INPUT [OUTPUT]: reads the tables in INPUT and writes
// the report to OUTPUT; with --from=csv or tsv, reads a table from each
// INPUT and writes to -o FILE. The output is checked before any input is
// opened, and the whole input is read and checked, and the report worked
// out, before any of it is written, so a faulty input or a lack of memory
// leaves the output as it was. This file turns every outcome into a message
// and an exit status.

#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/budget.h"
#include "base/fdbuf.h"
#include "base/oserror.h"
#include "base/progress.h"
#include "base/shown.h"
#include "base/spillfile.h"
#include "read/delimited.h"
#include "read/readinput.h"
#include "report/report.h"
#include "report/sqlscript.h"
#include "write/outputfile.h"

namespace {

const char usage[] = "usage: natjoin [OPTION]... INPUT [OUTPUT]";
const char usagedelimited[] =
    "   or: natjoin [OPTION]... [--from=FORMAT] INPUT... [--from=FORMAT INPUT...]...";

const char help[] =
    "Reads the tables in INPUT and writes to OUTPUT the header, every table\n"
    "with its rows sorted and without duplicates, and the natural join of all\n"
    "tables from left to right. With INPUT -, reads standard input; with\n"
    "OUTPUT - or none, writes standard output. An existing OUTPUT is replaced\n"
    "only once the whole report is written.\n"
    "\n"
    "      --from=FORMAT             read the INPUTs after it as FORMAT: native\n"
    "                                (the default), csv or tsv, where an INPUT\n"
    "                                is a table named after its file and its\n"
    "                                first row names its columns, or auto: .csv\n"
    "                                is CSV, .tsv or .tab TSV, else native; once\n"
    "                                one names another form than native, every\n"
    "                                argument is an INPUT, and one before any\n"
    "                                --from is read as auto; mysql-tsv reads\n"
    "                                MySQL's INTO OUTFILE form\n"
    "      --sql=DIALECT             write, instead of the report, an SQL script\n"
    "                                that joins the same CSV and TSV files as\n"
    "                                natjoin does: sqlite, postgres, duckdb or\n"
    "                                clickhouse\n"
    "      --lenient-quotes          in CSV, take a double quote within a field\n"
    "                                that does not begin with one as data\n"
    "      --to=FORMAT               write the report as FORMAT: native (the\n"
    "                                default), or csv or tsv, the result alone\n"
    "      --excel                   write the result as CSV that Excel opens\n"
    "                                right: CRLF line ends after a UTF-8\n"
    "                                byte-order mark\n"
    "  -o, --output=FILE             write the report to FILE, not to OUTPUT\n"
    "      --result-only             write the result's block alone\n"
    "      --strict                  fail on what would be a warning\n"
    "      --unmatched=FILE          write to FILE, for each table, its rows that\n"
    "                                take part in no row of the result; in CSV\n"
    "                                or TSV, a file a table, FILE's name with\n"
    "                                the table's before its extension\n"
    "      --on=COL[,COL]...         pair only columns of these names (of equal\n"
    "                                types still); others stay apart\n"
    "  -n, --numeric-keys            compare the integers of paired int columns\n"
    "                                as numbers, as sort -n does: 0001, 1 and +1\n"
    "                                pair; the result keeps the left's text\n"
    "      --left                    keep every row of the join so far at each\n"
    "                                step, as SQL's LEFT JOIN, the values it\n"
    "                                lacks empty\n"
    "      --full                    keep every row of every table, as SQL's\n"
    "                                FULL JOIN\n"
    "  -S, --buffer-size=SIZE        use about SIZE of memory for rows, and\n"
    "                                temporary files beyond it (K, M, G, or %\n"
    "                                of the memory; 0 is the least there is, a\n"
    "                                byte; default: half the memory)\n"
    "  -T, --temporary-directory=DIR put temporary files in DIR (default:\n"
    "                                $TMPDIR, else /tmp; '' is the current one)\n"
    "      --parallel=N              use N threads (default and most: the\n"
    "                                processors)\n"
    "      --explain                 once the report is written, say on standard\n"
    "                                error what the run did: the rows of each\n"
    "                                table, the plan of the join and its steps,\n"
    "                                the rows that join nothing\n"
    "      --progress                show a progress line on a terminal even when\n"
    "                                the report goes to standard output\n"
    "      --help                    show this help and exit\n"
    "      --version                 show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the run fails, 2 on wrong usage.\n";

enum {
  helpoption = 256,
  versionoption,
  paralleloption,
  explainoption,
  fromoption,
  tooption,
  resultonlyoption,
  strictoption,
  unmatchedoption,
  progressoption,
  onoption,
  leftoption,
  fulloption,
  lenientquotesoption,
  exceloption,
  sqloption
};

const option longoptions[] = {
    {"buffer-size", required_argument, nullptr, 'S'},
    {"temporary-directory", required_argument, nullptr, 'T'},
    {"parallel", required_argument, nullptr, paralleloption},
    {"output", required_argument, nullptr, 'o'},
    {"from", required_argument, nullptr, fromoption},
    {"to", required_argument, nullptr, tooption},
    {"result-only", no_argument, nullptr, resultonlyoption},
    {"strict", no_argument, nullptr, strictoption},
    {"unmatched", required_argument, nullptr, unmatchedoption},
    {"on", required_argument, nullptr, onoption},
    {"left", no_argument, nullptr, leftoption},
    {"numeric-keys", no_argument, nullptr, 'n'},
    {"full", no_argument, nullptr, fulloption},
    {"lenient-quotes", no_argument, nullptr, lenientquotesoption},
    {"excel", no_argument, nullptr, exceloption},
    {"sql", required_argument, nullptr, sqloption},
    {"explain", no_argument, nullptr, explainoption},
    {"progress", no_argument, nullptr, progressoption},
    {"help", no_argument, nullptr, helpoption},
    {"version", no_argument, nullptr, versionoption},
    {nullptr, 0, nullptr, 0},
};

int usageerror(const std::string& what) {
  std::cerr << "natjoin: " << what << " (" << usage << ")\n";
  return 2;
}

int fail(const std::string& where, const std::string& reason) {
  printmessage("natjoin: " + shown(where, SIZE_MAX) + ": " + reason);
  return 1;
}

// The problem with the option getopt_long() refused at argv[optind - 1],
// with `c` what it returned.
std::string badoption(const char* arg, int c) {
  if (std::strncmp(arg, "--", 2) != 0) {
    const std::string name = "'-" + std::string(1, static_cast<char>(optopt)) + "'";
    return c == ':' ? "option " + name + " needs a value" : "unknown option " + name;
  }
  const std::string given(arg + 2, std::strcspn(arg + 2, "="));
  std::vector<const option*> matches;
  for (const option* o = longoptions; o->name; ++o) {
    if (o->name == given) {
      matches = {o};
      break;
    }
    if (std::strncmp(o->name, given.c_str(), given.size()) == 0) matches.push_back(o);
  }
  if (matches.empty()) return "unknown option '--" + given + "'";
  if (matches.size() > 1) return "option '--" + given + "' is ambiguous";
  const std::string name = std::string("'--") + matches[0]->name + "'";
  return matches[0]->has_arg == no_argument ? "option " + name + " takes no value"
                                            : "option " + name + " needs a value";
}

// Writes `text` to standard output; false with a message when it fails.
bool say(const std::string& text) {
  fdbuf buf(STDOUT_FILENO);
  if (buf.sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
          static_cast<std::streamsize>(text.size()) &&
      buf.pubsync() == 0)
    return true;
  fail("standard output", std::strerror(buf.error()));
  return false;
}

// The processors this process may run on.
size_t processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A count given as decimal digits, as many as there are, where one past
// what a size_t holds is SIZE_MAX; 0 for anything else.
size_t count(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    const auto digit = static_cast<size_t>(*p - '0');
    n = n > (SIZE_MAX - digit) / 10 ? SIZE_MAX : n * 10 + digit;
  }
  return n;
}

std::string inputname(const std::string& path) { return path == "-" ? "standard input" : path; }

// What the command line asks for.
struct settings {
  std::vector<std::string> inputs;
  std::vector<dialect> forms;  // each input's
  // Whether the inputs are one native file, read as it is; else every
  // input's tables, native or CSV/TSV, are read in turn.
  bool nativeonly = true;
  std::string output = "-";
  std::optional<std::string> unmatched;  // where --unmatched writes
  reportform shape;
  joinoptions join;
  std::optional<sqldialect> sql;     // the script --sql writes instead of the report
  std::optional<size_t> buffersize;  // -S, where given
  size_t threads = 1;                // --parallel, or the processors
  // Made of the two once the command line is read.
  budget memory;
  std::string tempdir;  // where temporary files go (-T)
  bool explaining = false, strict = false, progressasked = false;
};

// Reads the input at `path` through `readstream(in)`, a regular file's
// large reads on up to `threads` threads, with the progress line's share of
// it; returns the exit status of a failure, else 0.
template <class Read>
int readfile(const std::string& path, size_t threads, Read readstream) {
  const std::string name = inputname(path);
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(name, oserror(errno));
  fdbuf inbuf(fd);
  std::istream in(&inbuf);
  struct stat st;
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (sized) inbuf.readon(threads);
  showstage("reading", sized ? &inbuf.consumed() : nullptr,
            sized ? static_cast<uint64_t>(st.st_size) : 0);
  int status = 0;
  try {
    readstream(in);
  } catch (const inputerror& e) {
    status = fail(name + ":" + std::to_string(e.line), e.what());
  } catch (const std::system_error& e) {
    status = fail(name, e.code().message());
  } catch (const rowlimit& e) {
    status = fail(name, e.what());
  }
  if (fd != STDIN_FILENO) close(fd);
  return status;
}

// Reads every input into `data`; returns the exit status of a failure,
// else 0.
int readinputs(const settings& s, inputdata& data) {
  if (s.nativeonly)
    return readfile(s.inputs[0], s.memory.threads,
                    [&](std::istream& in) { data = readinput(in, s.memory, s.tempdir); });
  delimitedreader reader(s.memory, s.tempdir, s.shape.form == textform::native && !s.sql);
  for (size_t k = 0; k < s.inputs.size(); ++k)
    if (const int status = readfile(s.inputs[k], s.memory.threads, [&](std::istream& in) {
          if (s.forms[k].form == textform::native)
            reader.readnative(in, k);
          else
            reader.read(in, s.inputs[k], k, s.forms[k]);
        }))
      return status;
  data = reader.finish();
  return 0;
}

// The bytes of the inputs that are regular files; the others count
// nothing.
uint64_t inputbytes(const settings& s) {
  uint64_t bytes = 0;
  for (const std::string& path : s.inputs) {
    struct stat st;
    const int got = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    if (got == 0 && S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
  }
  return bytes;
}

// A file the command line names, and what it is for, in words.
struct namedfile {
  std::string path, role;
};

// Whether --unmatched writes a file for each table: in CSV or TSV, unless
// to standard output.
bool unmatchedeach(const settings& s) {
  return s.unmatched && s.shape.form != textform::native && *s.unmatched != "-";
}

// The file of table `name`'s unmatched rows: --unmatched's name with the
// table's name before its extension (unmatched.emp.csv).
std::string unmatchedfile(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= slash) return path + "." + name;
  return path.substr(0, dot) + "." + name + path.substr(dot);
}

// The names of the tables the inputs hold, where the command line tells
// them: every input is a CSV or TSV file.
std::optional<std::vector<std::string>> tablenames(const settings& s) {
  std::vector<std::string> names;
  for (size_t k = 0; k < s.inputs.size(); ++k) {
    if (s.forms[k].form == textform::native) return std::nullopt;
    names.push_back(tablenameof(s.inputs[k]));
  }
  return names;
}

// The files the run writes, the report first; those of unmatched rows for
// the tables `tables` names.
std::vector<namedfile> outputsof(const settings& s, const std::vector<std::string>& tables) {
  std::vector<namedfile> outputs{{s.output, "the report"}};
  if (unmatchedeach(s)) {
    for (const std::string& name : tables)
      outputs.push_back(
          {unmatchedfile(*s.unmatched, name), "--unmatched of table " + shownname(name)});
  } else if (s.unmatched) {
    outputs.push_back({*s.unmatched, "--unmatched"});
  }
  return outputs;
}

// What is wrong with the files the command line names, before any is
// opened: an empty name, or a file written twice, or written and read;
// with the files of unmatched rows of the tables `tables` names.
std::optional<std::string> fileclash(const settings& s, const std::vector<std::string>& tables) {
  std::vector<namedfile> inputs;
  for (const std::string& path : s.inputs) inputs.push_back({path, "an input"});
  const std::vector<namedfile> outputs = outputsof(s, tables);
  for (const std::vector<namedfile>* files :
       {static_cast<const std::vector<namedfile>*>(&inputs), &outputs})
    for (const namedfile& f : *files)
      if (f.path.empty()) return "an empty name is no file (" + f.role + ")";
  const auto both = [](const namedfile& a, const namedfile& b) {
    return "'" + shown(a.path) + "' (" + a.role + ") and '" + shown(b.path) + "' (" + b.role +
           ") are the same file";
  };
  std::vector<fileid> written;
  for (const namedfile& f : outputs) written.push_back(outputid(f.path));
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (written[i] == written[k] && !isnulldevice(written[i]))
        return both(outputs[k], outputs[i]);
  // An input is a file that exists; only a regular one can be written
  // over.
  for (const namedfile& in : inputs) {
    struct stat st;
    const bool found =
        in.path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(in.path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) continue;
    for (size_t i = 0; i < outputs.size(); ++i)
      if (written[i].exists && written[i].dev == st.st_dev && written[i].ino == st.st_ino)
        return both(outputs[i], in);
  }
  return std::nullopt;
}

// Prints `message` about `where` (as shown) as a warning, or under
// --strict as the error it is; false for the error.
bool warnat(const settings& s, const std::string& where, const std::string& message) {
  printmessage("natjoin: " + where + (s.strict ? ": " : ": warning: ") + message);
  return !s.strict;
}

// A run stopped by an error already told: a warning that --strict makes
// one, told where the run was far from its end.
struct stopped {};

// Runs `first` as the run's first temporary file is about to be made, if
// `watching`, and `more(bytes)` where a stage expects to take that much
// more room for them (spillfile::expect()); both unset as the run ends,
// however it ends.
class spillweighing {
 public:
  spillweighing(bool watching, std::function<void()> first, std::function<void(uint64_t)> more) {
    if (watching) spillfile::beforefirst(std::move(first));
    spillfile::onexpected(std::move(more));
  }
  ~spillweighing() {
    spillfile::beforefirst({});
    spillfile::onexpected({});
  }
  spillweighing(const spillweighing&) = delete;
  spillweighing& operator=(const spillweighing&) = delete;
};

// The same for the warning `w` of the inputs.
bool warn(const settings& s, const warning& w) {
  return warnat(s, shown(inputname(s.inputs[w.source]), SIZE_MAX) + ":" + std::to_string(w.line),
                w.message);
}

// Opens the files of unmatched rows, of the tables `tables` names where
// there is one a table. Each written in place waits for the run to end,
// but the last, which is written last.
std::vector<std::unique_ptr<outputfile>> openunmatched(const settings& s,
                                                       const std::vector<std::string>& tables) {
  std::vector<std::unique_ptr<outputfile>> files;
  const std::vector<namedfile> outputs = outputsof(s, tables);
  for (size_t k = 1; k < outputs.size(); ++k) {
    files.push_back(std::make_unique<outputfile>(outputs[k].path));
    if (k + 1 < outputs.size()) files.back()->spool(s.tempdir);
  }
  return files;
}

// Writes the SQL script of the join of the inputs, instead of the report;
// returns the exit status.
int writesql(const settings& s, outputfile& output, inputdata& data) {
  const joinplan plan = planjoin(data.tables, s.join);
  checkkeys(plan, data.tables, s.join);
  std::vector<sqlinput> inputs;
  for (size_t k = 0; k < s.inputs.size(); ++k) inputs.push_back({s.inputs[k], s.forms[k]});
  const std::string script = sqlscript(*s.sql, inputs, data, plan, s.join);
  try {
    output.stream() << script;
  } catch (const std::ios_base::failure&) {
  }
  commitall({&output});
  return 0;
}

int run(const settings& s) {
  outputfile output(s.output);
  const std::optional<std::vector<std::string>> known = tablenames(s);
  std::vector<std::unique_ptr<outputfile>> unmatched;
  if (!unmatchedeach(s) || known)
    unmatched = openunmatched(s, known ? *known : std::vector<std::string>{});
  // The report is written before the unmatched rows, which some joins find
  // only as they write it, and before what --strict makes of a result of
  // no rows: written in place, it waits for them.
  const bool hinting = !s.nativeonly;
  if (s.unmatched || (hinting && s.strict)) output.spool(s.tempdir);
  // The temporary files are weighed against their directory's free space
  // before a byte is read, where the inputs pass the budget; else as the
  // first is made, where tables that take more memory than their text, or
  // their join, pass it all the same.
  const uint64_t input = inputbytes(s);
  const uint64_t temporary = s.memory.temporaryestimate(input);
  const auto weigh = [&s](std::string_view why, uint64_t estimate) {
    if (const std::optional<uint64_t> free = freebytes(s.tempdir))
      if (const std::optional<std::string> warning = temporarywarning(why, estimate, *free))
        return warnat(s, shown(s.tempdir, SIZE_MAX), *warning);
    return true;
  };
  if (temporary > 0 && !weigh("the input passes the memory budget", temporary)) return 1;
  uint64_t spillestimate = 0;   // made as the first temporary file was
  uint64_t resultestimate = 0;  // the room a join's result takes there
  const spillweighing weighed(
      temporary == 0 && input > 0 && s.memory.limited(),
      [&] {
        spillestimate = budget::spillestimate(input);
        if (!weigh("the run spills past the memory budget", spillestimate)) throw stopped{};
      },
      [&](uint64_t more) {
        resultestimate = more;
        if (!weigh("the join in parts writes its result to temporary files too", more))
          throw stopped{};
      });
  inputdata data;
  if (const int status = readinputs(s, data)) return status;
  data.temporaryestimate = temporary;
  // Tables of native inputs are named by their schema lines.
  if (unmatchedeach(s) && !known) {
    std::vector<std::string> names;
    for (const table& t : data.tables) names.push_back(t.gettablename());
    if (const std::optional<std::string> clash = fileclash(s, names)) return usageerror(*clash);
    unmatched = openunmatched(s, names);
  }
  // Under --strict nothing is written: the outputs stay as they were.
  for (const warning& w : data.warnings)
    if (!warn(s, w)) return 1;
  if (s.shape.form == textform::native && !s.sql)
    for (const inputdata::unwritable& u : data.unwritables) {
      const table& t = data.tables[u.table];
      const warning w{u.line,
                      "table " + shownname(t.gettablename()) + " holds a " + u.what +
                          " that the native report cannot hold, where a blank, a comma, a "
                          "single quote or a line feed ends a value (and a parenthesis a name): "
                          "it would not read back as the same table; --to=csv writes it whole",
                      data.origins[u.table].source};
      if (!warn(s, w)) return 1;
    }
  try {
    if (s.sql) return writesql(s, output, data);
    report result(std::move(data), s.memory, s.tempdir, s.explaining, s.unmatched.has_value(),
                  s.join);
    // What joins most likely not as meant: of exports, not of the native
    // format, whose tables are written to join as they do.
    if (hinting)
      for (const warning& w : result.planwarnings())
        if (!warn(s, w)) return 1;
    if (const std::optional<uint64_t> free = output.freespace())
      if (const std::optional<std::string> warning =
              spacewarning(result.size(s.shape, *free), *free))
        if (!warnat(s, shown(s.output, SIZE_MAX), *warning)) return 1;
    // A stream's failure leaves its error on the file, for finish() to
    // tell.
    try {
      result.write(output.stream(), &output.file(), s.shape);
    } catch (const std::ios_base::failure&) {
    }
    output.finish();
    std::vector<outputfile*> outputs{&output};
    for (size_t k = 0; k < unmatched.size(); ++k) {
      try {
        // A file a table in CSV or TSV, else one for all.
        if (unmatchedeach(s))
          result.writeunmatched(unmatched[k]->stream(), k, s.shape.form);
        else
          result.writeunmatched(unmatched[k]->stream(), s.shape.form);
      } catch (const std::ios_base::failure&) {
      }
      unmatched[k]->finish();
      outputs.push_back(unmatched[k].get());
    }
    if (hinting)
      if (const std::optional<warning> empty = result.emptywarning())
        if (!warn(s, *empty)) return 1;
    commitall(outputs);
    if (s.explaining) {
      runfacts facts = result.facts();
      facts.spillestimate = spillestimate;
      facts.resultestimate = resultestimate;
      for (const std::string& line : explain(facts)) printmessage("natjoin: explain: " + line);
    }
  } catch (const resulttoobig& e) {
    return fail(inputname(s.inputs[0]), e.what());
  } catch (const keynotshared& e) {
    return usageerror(e.what());
  } catch (const sqlerror& e) {
    return fail(e.path, e.what());
  }
  return 0;
}

// The form FORMAT names, for --from and --to.
std::optional<textform> formnamed(const std::string& name) {
  if (name == "native") return textform::native;
  if (name == "csv") return textform::csv;
  if (name == "tsv") return textform::tsv;
  return std::nullopt;
}

// The form of the input at `path` by its name's extension: .csv is CSV,
// .tsv and .tab are TSV, anything else native.
textform formbyname(const std::string& path) {
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return textform::native;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "csv") return textform::csv;
  if (extension == "tsv" || extension == "tab") return textform::tsv;
  return textform::native;
}

// What the command line gives beside the settings, until its operands are
// taken: the operands in order, each with the --from before it, if any (a
// --from applies to the inputs after it, up to the next), and the options
// that change how others read.
struct options {
  std::vector<std::pair<std::string, std::optional<std::string>>> operands;
  bool outputset = false, lenientquotes = false, excel = false;
};

// Reads the options into `s` and `o`; returns the status of a run that
// ends here (--help, --version, wrong usage), if any.
std::optional<int> readoptions(int argc, char** argv, settings& s, options& o) {
  opterr = 0;
  s.threads = processors();
  const char* tmpdir = std::getenv("TMPDIR");
  s.tempdir = tmpdir && *tmpdir ? tmpdir : defaulttempdir;
  std::optional<std::string> from;
  for (int c; (c = getopt_long(argc, argv, "-:S:T:o:n", longoptions, nullptr)) != -1;) {
    switch (c) {
      case 1:
        o.operands.emplace_back(optarg, from);
        break;
      case 'S':
        if (const std::optional<size_t> size = parsesize(optarg)) {
          // A size of 0 is the least budget there is: a byte, so that every
          // table spills at its second row.
          s.buffersize = std::max<size_t>(*size, 1);
          break;
        }
        return usageerror("--buffer-size takes a size such as 500M or 20%, not '" + shown(optarg) +
                          "'");
      case 'T':
        // An empty name is the current directory, as sort takes it.
        s.tempdir = *optarg ? optarg : ".";
        break;
      case 'o':
        s.output = optarg;
        o.outputset = true;
        break;
      case paralleloption:
        s.threads = count(optarg);
        if (s.threads == 0)
          return usageerror("--parallel takes a number of threads, not '" + shown(optarg) + "'");
        break;
      case fromoption:
        if (formnamed(optarg) || std::string(optarg) == "mysql-tsv" ||
            std::string(optarg) == "auto") {
          from = optarg;
          if (*from != "native") s.nativeonly = false;
          break;
        }
        return usageerror("--from takes native, csv, tsv, mysql-tsv or auto, not '" +
                          shown(optarg) + "'");
      case tooption:
        if (const std::optional<textform> form = formnamed(optarg)) {
          s.shape.form = *form;
          break;
        }
        return usageerror("--to takes native, csv or tsv, not '" + shown(optarg) + "'");
      case resultonlyoption:
        s.shape.resultonly = true;
        break;
      case strictoption:
        s.strict = true;
        break;
      case unmatchedoption:
        s.unmatched = optarg;
        break;
      case lenientquotesoption:
        o.lenientquotes = true;
        break;
      case 'n':
        s.join.numeric = true;
        break;
      case leftoption:
      case fulloption:
        s.join.keep = c == leftoption ? outer::left : outer::full;
        break;
      case exceloption:
        o.excel = true;
        break;
      case sqloption:
        s.sql = sqldialectnamed(optarg);
        if (!s.sql)
          return usageerror("--sql takes sqlite, postgres, duckdb or clickhouse, not '" +
                            shown(optarg) + "'");
        break;
      case onoption: {
        // Names separated by commas, as csvjoin -c takes them; --on given
        // again adds to them.
        if (!s.join.on) s.join.on.emplace();
        const std::string names = optarg;
        for (size_t from = 0;;) {
          const size_t comma = std::min(names.find(',', from), names.size());
          if (comma == from)
            return usageerror("--on takes column names separated by commas, not '" + shown(optarg) +
                              "'");
          s.join.on->push_back(names.substr(from, comma - from));
          if (comma == names.size()) break;
          from = comma + 1;
        }
        break;
      }
      case explainoption:
        s.explaining = true;
        break;
      case progressoption:
        s.progressasked = true;
        break;
      case helpoption:
        return say(std::string(usage) + "\n" + usagedelimited + "\n" + help) ? 0 : 1;
      case versionoption:
        return say("natjoin " NATJOIN_VERSION "\n") ? 0 : 1;
      default:
        return usageerror(badoption(argv[optind - 1], c));
    }
  }
  // More threads than processors would only take turns on them, each with
  // a window of input and buffers of its own.
  s.threads = std::min(s.threads, processors());
  for (int k = optind; k < argc; ++k) o.operands.emplace_back(argv[k], from);
  return std::nullopt;
}

// Takes the operands and the options that depend on one another into the
// settings; returns the status of wrong usage, if any.
std::optional<int> takeoperands(options& o, settings& s) {
  auto& operands = o.operands;
  // --excel writes CSV, as Excel opens it.
  if (o.excel) {
    if (s.shape.form == textform::tsv) return usageerror("--excel writes CSV, not TSV");
    s.shape.form = textform::excel;
  }
  if (operands.empty()) return usageerror("missing INPUT");
  // Once a --from names another form than native, every operand is an
  // input, and one before any --from takes its form from its name;
  // otherwise the second operand, if any, is the output.
  if (s.nativeonly && operands.size() > 1) {
    if (o.outputset || operands.size() > 2) return usageerror("too many arguments");
    s.output = operands[1].first;
    operands.pop_back();
  }
  for (const auto& [path, form] : operands) {
    s.inputs.push_back(path);
    dialect d;
    d.mysql = form == "mysql-tsv";
    d.form = d.mysql                    ? textform::tsv
             : !form || *form == "auto" ? (s.nativeonly ? textform::native : formbyname(path))
                                        : *formnamed(*form);
    d.lenientquotes = o.lenientquotes;
    s.forms.push_back(d);
  }
  if (const std::optional<std::string> clash =
          fileclash(s, tablenames(s).value_or(std::vector<std::string>{})))
    return usageerror(*clash);
  if (s.sql)
    for (size_t k = 0; k < s.inputs.size(); ++k)
      if (s.forms[k].form == textform::native)
        return usageerror("--sql reads CSV and TSV files, not the native input '" +
                          shown(s.inputs[k]) +
                          "': give its tables as CSV (natjoin --to=csv writes a file that holds "
                          "one table as CSV), with --from=csv");
  return std::nullopt;
}

// Makes the process fit for large runs: large blocks of rows go straight
// back to the system when freed, so that memory counted as free for the
// budget is free; as many descriptors as the hard limit allows, where the
// soft one is lower, as it is by default (1024), since the temporary files
// share a few but inputs, outputs and the system's own take theirs; and a
// file-size limit is a write error, which removes the temporary file,
// rather than a signal that ends the process.
void prepareprocess() {
  mallopt(M_MMAP_THRESHOLD, mostbuffer);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  signal(SIGXFSZ, SIG_IGN);
}

// Runs with the settings, and turns what ends a run early into its
// message and status.
int runreported(settings& s) {
  try {
    s.memory = budget{s.buffersize ? *s.buffersize : defaultbudget(), s.threads};
    // A report on standard output is most likely read in a pager, which a
    // progress line would draw over.
    progress line(!isstandardoutput(s.output) || s.progressasked);
    return run(s);
  } catch (const stopped&) {
    return 1;
  } catch (const spillerror& e) {
    return fail(e.dir, e.what());
  } catch (const fileerror& e) {
    return fail(e.path == "-" ? "standard output" : e.path, e.what());
  } catch (const std::bad_alloc&) {
    printmessage("natjoin: out of memory");
    return 1;
  } catch (const std::length_error&) {
    // A container asked to hold more than it can: memory ran out.
    printmessage("natjoin: out of memory");
    return 1;
  } catch (const rowlimit& e) {
    // A row or table made past reading, joined from rows that were not.
    printmessage("natjoin: " + std::string(e.what()));
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepareprocess();
  settings s;
  options o;
  if (const std::optional<int> ended = readoptions(argc, argv, s, o)) return *ended;
  if (const std::optional<int> ended = takeoperands(o, s)) return *ended;
  return runreported(s);
}
