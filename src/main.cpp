// natjoin INPUT OUTPUT: reads the tables in INPUT and writes the report to
// OUTPUT. The whole input is read and checked, and the report worked out,
// before OUTPUT is opened, so a faulty input or a lack of memory leaves an
// existing OUTPUT as it was.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader.h"
#include "report.h"

namespace {

const char usage[] = "usage: natjoin [--] INPUT OUTPUT";

const char help[] =
    "Reads the tables in INPUT and writes to OUTPUT the header, every table\n"
    "with its rows sorted and without duplicates, and the natural join of all\n"
    "tables from left to right.\n"
    "Exit status: 0 on success, 1 when the run fails, 2 on wrong usage.\n";

int usageerror(const std::string& what) {
  std::cerr << "natjoin: " << what << " (" << usage << ")\n";
  return 2;
}

int fail(const std::string& where, const std::string& reason) {
  std::cerr << "natjoin: " << where << ": " << reason << '\n';
  return 1;
}

std::string errnotext(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

bool samefile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool isdirectory(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

int run(const std::string& inpath, const std::string& outpath) {
  std::ifstream in(inpath, std::ios::binary);
  if (!in) return fail(inpath, errnotext(errno));
  if (isdirectory(inpath)) return fail(inpath, errnotext(EISDIR));
  if (samefile(inpath, outpath))
    return fail(outpath, "is the same file as the input; not overwriting it");

  inputdata data;
  try {
    data = readinput(in);
  } catch (const inputerror& e) {
    return fail(inpath + ":" + std::to_string(e.line), e.what());
  } catch (const std::ios_base::failure& e) {
    return fail(inpath, e.code().message());
  } catch (const std::length_error& e) {
    return fail(inpath, e.what());
  }
  in.close();
  for (const warning& w : data.warnings)
    std::cerr << "natjoin: " << inpath << ':' << w.line << ": warning: " << w.message << '\n';
  report result(std::move(data));

  std::ofstream out(outpath, std::ios::binary | std::ios::trunc);
  if (!out) return fail(outpath, errnotext(errno));
  errno = 0;
  result.write(out);
  out.flush();
  if (!out) return fail(outpath, errnotext(errno));
  out.close();
  if (!out) return fail(outpath, errnotext(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << usage << '\n' << help;
    return std::cout.flush() ? 0 : 1;
  }
  if (!args.empty() && args[0] == "--") {
    args.erase(args.begin());
  } else {
    for (const std::string& a : args)
      if (a.size() > 1 && a[0] == '-') return usageerror("unknown option '" + a + "'");
  }
  if (args.size() < 2)
    return usageerror("missing " + std::string(args.empty() ? "INPUT and " : "") + "OUTPUT");
  if (args.size() > 2) return usageerror("too many arguments");

  try {
    return run(args[0], args[1]);
  } catch (const std::bad_alloc&) {
    std::cerr << "natjoin: out of memory\n";
    return 1;
  } catch (const std::length_error&) {
    std::cerr << "natjoin: out of memory\n";
    return 1;
  }
}
