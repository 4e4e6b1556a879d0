#include "table.h"

#include <algorithm>

table::table(std::string tablename, std::vector<std::string> name, std::vector<int32_t> sch)
    : tablename(std::move(tablename)), name(std::move(name)), sch(std::move(sch)) {}

void canonicalize(std::vector<row>& rows) {
  // std::string compares bytes as unsigned values with a proper prefix
  // first, and std::vector compares rows value by value the same way.
  if (std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<row>()) == rows.end()) return;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

void writeschema(std::string& out, std::string_view tablename, const std::vector<std::string>& name,
                 const std::vector<int32_t>& sch) {
  out += tablename;
  out += '(';
  for (size_t j = 0; j < name.size(); ++j) {
    if (j > 0) out += ", ";
    out += name[j];
    if (sch[j] > 0) {
      out += " char(";
      out += std::to_string(sch[j]);
      out += ')';
    } else {
      out += " int";
    }
  }
  out += ")\n";
}

void table::print(std::ostream& out) {
  canonicalize(lines);
  std::string buf;
  writeschema(buf, tablename, name, sch);
  for (const row& r : lines) {
    for (size_t j = 0; j < r.size(); ++j) {
      if (j > 0) buf += ',';
      writevalue(buf, r[j], j < sch.size() ? sch[j] : 0);
    }
    buf += '\n';
    if (buf.size() >= (1 << 16)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  buf += '\n';
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}
