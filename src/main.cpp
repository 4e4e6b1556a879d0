// natjoin [OPTION]... INPUT OUTPUT: reads the tables in INPUT and writes the
// report to OUTPUT. OUTPUT is checked before INPUT is opened, and the whole
// input is read and checked, and the report worked out, before any of it is
// written, so a faulty input or a lack of memory leaves OUTPUT as it was.
// This file turns every outcome into a message and an exit status.

#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/budget.h"
#include "base/fdbuf.h"
#include "base/progress.h"
#include "base/shown.h"
#include "base/spillfile.h"
#include "read/readinput.h"
#include "report.h"
#include "write/outputfile.h"

namespace {

const char usage[] = "usage: natjoin [OPTION]... INPUT OUTPUT";

const char help[] =
    "Reads the tables in INPUT and writes to OUTPUT the header, every table\n"
    "with its rows sorted and without duplicates, and the natural join of all\n"
    "tables from left to right. With INPUT -, reads standard input; with\n"
    "OUTPUT -, writes standard output. An existing OUTPUT is replaced only\n"
    "once the whole report is written.\n"
    "\n"
    "  -S, --buffer-size=SIZE        use about SIZE of memory for rows, and\n"
    "                                temporary files beyond it (K, M, G, or %\n"
    "                                of the memory; 0 is the least there is, a\n"
    "                                byte; default: half the memory)\n"
    "  -T, --temporary-directory=DIR put temporary files in DIR (default:\n"
    "                                $TMPDIR, else /tmp)\n"
    "      --parallel=N              use N threads (default and most: the\n"
    "                                processors)\n"
    "      --explain                 once the report is written, say on standard\n"
    "                                error what the run did: the rows of each\n"
    "                                table, the plan of the join and its steps,\n"
    "                                the rows that join nothing\n"
    "      --help                    show this help and exit\n"
    "      --version                 show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the run fails, 2 on wrong usage.\n";

enum { helpoption = 256, versionoption, paralleloption, explainoption };

const option longoptions[] = {
    {"buffer-size", required_argument, nullptr, 'S'},
    {"temporary-directory", required_argument, nullptr, 'T'},
    {"parallel", required_argument, nullptr, paralleloption},
    {"explain", no_argument, nullptr, explainoption},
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

// A count of at least 1 given as decimal digits, or 0.
size_t count(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 1000000) return 0;
    n = n * 10 + static_cast<size_t>(*p - '0');
  }
  return n;
}

std::string inputname(const std::string& path) { return path == "-" ? "standard input" : path; }

int run(const std::string& inpath, const std::string& outpath, const budget& memory, size_t threads,
        bool explaining) {
  outputfile output(outpath);
  struct stat st;
  const bool instat =
      inpath == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(inpath.c_str(), &st) == 0;
  if (instat && S_ISREG(st.st_mode) && output.is(st))
    return fail(outpath, "is the same file as the input; not overwriting it");

  const std::string inname = inputname(inpath);
  const int fd = inpath == "-" ? STDIN_FILENO : open(inpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(inname, std::strerror(errno));
  fdbuf inbuf(fd);
  std::istream in(&inbuf);
  struct stat inputstat;
  const bool sized = fstat(fd, &inputstat) == 0 && S_ISREG(inputstat.st_mode);
  showstage("reading", sized ? &inbuf.consumed() : nullptr,
            sized ? static_cast<uint64_t>(inputstat.st_size) : 0);
  inputdata data;
  try {
    data = readinput(in, memory, threads);
  } catch (const inputerror& e) {
    return fail(inname + ":" + std::to_string(e.line), e.what());
  } catch (const std::system_error& e) {
    return fail(inname, e.code().message());
  } catch (const std::length_error& e) {
    return fail(inname, e.what());
  }
  if (fd != STDIN_FILENO) close(fd);
  for (const warning& w : data.warnings)
    printmessage("natjoin: " + shown(inname, SIZE_MAX) + ":" + std::to_string(w.line) +
                 ": warning: " + w.message);
  try {
    report result(std::move(data), threads, memory, explaining);
    if (const std::optional<resultsize> size = result.size())
      if (const std::optional<uint64_t> free = output.freespace())
        if (const std::optional<std::string> warning =
                spacewarning(size->rows, size->bytes, *free, size->exact))
          printmessage("natjoin: " + shown(outpath, SIZE_MAX) + ": warning: " + *warning);
    showstage("writing");
    try {
      result.write(output.stream(), &output.file());
    } catch (const std::ios_base::failure&) {
      // The output's own error is what the user needs to see.
    }
    output.commit();
    if (explaining)
      for (const std::string& line : result.explanation())
        printmessage("natjoin: explain: " + line);
  } catch (const resulttoobig& e) {
    return fail(inname, e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks of rows go straight back to the system when freed, so that
  // memory counted as free for the budget is free.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  opterr = 0;
  size_t threads = processors();
  bool explaining = false;
  budget memory;
  const char* tmpdir = std::getenv("TMPDIR");
  memory.tempdir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  for (int c; (c = getopt_long(argc, argv, ":S:T:", longoptions, nullptr)) != -1;) {
    switch (c) {
      case 'S':
        if (const std::optional<size_t> size = parsesize(optarg)) {
          // A size of 0 is the least budget there is: a byte, so that every
          // table spills at its second row.
          memory.bytes = std::max<size_t>(*size, 1);
          break;
        }
        return usageerror("--buffer-size takes a size such as 500M or 20%, not '" + shown(optarg) +
                          "'");
      case 'T':
        memory.tempdir = optarg;
        break;
      case paralleloption:
        threads = count(optarg);
        if (threads == 0)
          return usageerror("--parallel takes a number of threads, not '" + shown(optarg) + "'");
        break;
      case explainoption:
        explaining = true;
        break;
      case helpoption:
        return say(std::string(usage) + "\n" + help) ? 0 : 1;
      case versionoption:
        return say("natjoin " NATJOIN_VERSION "\n") ? 0 : 1;
      default:
        return usageerror(badoption(argv[optind - 1], c));
    }
  }
  // More threads than processors would only take turns on them, each with
  // a window of input and buffers of its own.
  threads = std::min(threads, processors());
  const int operands = argc - optind;
  if (operands < 2)
    return usageerror("missing " + std::string(operands == 0 ? "INPUT and " : "") + "OUTPUT");
  if (operands > 2) return usageerror("too many arguments");

  // A file-size limit is then a write error, which removes the temporary
  // file, rather than a signal that ends the process.
  signal(SIGXFSZ, SIG_IGN);
  try {
    if (memory.bytes == SIZE_MAX) memory.bytes = defaultbudget();
    // Blocks of rows freed are kept for the next ones, up to a sixteenth of
    // the budget. The next blocks take them before any fresh memory, and a
    // table counts them against its limit.
    memory.kept = memory.bytes / 16;
    progress line;
    return run(argv[optind], argv[optind + 1], memory, threads, explaining);
  } catch (const spillerror& e) {
    return fail(e.dir, e.what());
  } catch (const fileerror& e) {
    return fail(e.path == "-" ? "standard output" : e.path, e.what());
  } catch (const std::bad_alloc&) {
    printmessage("natjoin: out of memory");
    return 1;
  } catch (const std::length_error&) {
    printmessage("natjoin: out of memory");
    return 1;
  }
}
