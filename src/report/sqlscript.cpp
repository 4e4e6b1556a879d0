#include "report/sqlscript.h"

#include <algorithm>
#include <cstdio>

#include "base/shown.h"
#include "base/typecode.h"

std::optional<sqldialect> sqldialectnamed(const std::string& name) {
  if (name == "sqlite") return sqldialect::sqlite;
  if (name == "postgres") return sqldialect::postgres;
  if (name == "duckdb") return sqldialect::duckdb;
  if (name == "clickhouse") return sqldialect::clickhouse;
  return std::nullopt;
}

namespace {

// A byte as the octal escape \ooo of sqlite3's and psql's arguments.
std::string octal(unsigned char c) {
  char text[5];
  std::snprintf(text, sizeof text, "\\%03o", c);
  return text;
}

// `text` between `quote`s, a quote within it written twice.
std::string doubled(const std::string& text, char quote) {
  std::string q(1, quote);
  for (char c : text) q += c == quote ? std::string(2, quote) : std::string(1, c);
  return q + quote;
}

// `text` between `quote`s, with backslash escapes for the backslash, the
// bytes below a blank (octal, or as ClickHouse has them) and the quote (a
// quote written twice where `twice`, as psql has it).
std::string escaped(const std::string& text, char quote, bool octals, bool twice = false) {
  std::string q(1, quote);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == quote && twice)
      q += std::string(2, c);
    else if (c == quote || c == '\\')
      q += std::string("\\") + c;
    else if (u < 0x20 || u == 0x7f)
      q += octals ? octal(u)
                  : "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
    else
      q += c;
  }
  return q + quote;
}

// Writes the script of one dialect.
class scriptwriter {
 public:
  scriptwriter(sqldialect d, const std::vector<sqlinput>& inputs, const inputdata& data,
               const joinplan& plan, const joinoptions& options)
      : d(d), inputs(inputs), data(data), plan(plan), options(options) {}

  std::string write() {
    comments();
    loads();
    query();
    return text;
  }

 private:
  // A name as the dialect quotes an identifier: any byte is safe.
  std::string identifier(const std::string& name) const {
    return d == sqldialect::clickhouse ? escaped(name, '`', false) : doubled(name, '"');
  }
  // Text as a string literal of the dialect's SQL.
  std::string literal(const std::string& value) const {
    return d == sqldialect::clickhouse ? escaped(value, '\'', false) : doubled(value, '\'');
  }
  // Column j of table t, as the query names it.
  std::string column(size_t t, size_t j) const {
    return "d" + std::to_string(t) + "." + identifier(data.cells[t][j]);
  }
  std::string line(const std::string& comment) { return "-- " + shown(comment, SIZE_MAX) + "\n"; }

  void comments() {
    const char* engine = d == sqldialect::sqlite     ? "sqlite3 (sqlite3 < SCRIPT)"
                         : d == sqldialect::postgres ? "PostgreSQL (psql -f SCRIPT)"
                         : d == sqldialect::duckdb   ? "DuckDB (duckdb < SCRIPT)"
                                                     : "ClickHouse (clickhouse local < SCRIPT)";
    text += line(std::string("natjoin's join as SQL for ") + engine +
                 ", run where the paths below lead to the files");
    for (size_t t = 0; t < inputs.size(); ++t)
      text += line("table d" + std::to_string(t) + ": " + data.tables[t].gettablename() +
                   ", from " + inputs[t].path);
    for (const std::string& inferred : data.inferred) text += line("type of " + inferred);
    text += line("columns pair where their names and their types are the same" +
                 std::string(options.on ? ", of the names --on gives" : "") +
                 (options.numeric ? " (integers compare as text here, not as -n has them)" : ""));
    for (size_t t = 1; t < data.tables.size(); ++t) {
      std::string on;
      for (size_t e : plan.touching[t]) {
        const auto& [a, b] = plan.equal[e];
        if (b.table != t) continue;
        on += (on.empty() ? "" : ", ") + data.tables[t].getname()[b.index] + " " +
              std::string(typetext(data.tables[t].getsch()[b.index]));
      }
      text += line("step " + std::to_string(t) + ": " + data.tables[t].gettablename() +
                   (on.empty() ? " shares no column that joins: a product" : " joined on " + on));
    }
    text += line(
        "the result's distinct rows, in natjoin's column order, ordered value by value "
        "as bytes");
  }

  // The source of table t's rows, as the query reads them.
  std::string source(size_t t) const {
    const bool tsv = inputs[t].form.form == textform::tsv;
    const std::string path = literal(inputs[t].path);
    if (d == sqldialect::duckdb)
      return "read_csv(" + path + ", header = true, all_varchar = true, auto_detect = false, " +
             (tsv ? "delim = '\\t', quote = '', escape = ''"
                  : "delim = ',', quote = '\"', escape = '\"'") +
             ", columns = " + columnmap(t) + ")";
    if (d == sqldialect::clickhouse) {
      std::string structure;
      for (const std::string& cell : data.cells[t])
        structure += (structure.empty() ? "" : ", ") + identifier(cell) + " String";
      return "file(" + path + ", " + (tsv ? "'TSVWithNames'" : "'CSVWithNames'") + ", " +
             literal(structure) + ")";
    }
    return "t" + std::to_string(t);
  }
  // DuckDB's columns: each name to VARCHAR.
  std::string columnmap(size_t t) const {
    std::string map;
    for (const std::string& cell : data.cells[t])
      map += (map.empty() ? "" : ", ") + literal(cell) + ": 'VARCHAR'";
    return "{" + map + "}";
  }

  void loads() {
    if (d == sqldialect::sqlite) {
      text += ".bail on\n";
      for (size_t t = 0; t < inputs.size(); ++t) {
        const std::string path = escaped(inputs[t].path, '"', true);
        text += inputs[t].form.form == textform::tsv
                    ? ".mode tabs\n.import " + path + " t" + std::to_string(t) + "\n"
                    : ".import --csv " + path + " t" + std::to_string(t) + "\n";
      }
      text += ".headers on\n.mode csv\n";
      return;
    }
    if (d == sqldialect::postgres) {
      text += "\\set ON_ERROR_STOP on\n";
      for (size_t t = 0; t < inputs.size(); ++t) {
        std::string columns;
        for (const std::string& cell : data.cells[t])
          columns += (columns.empty() ? "" : ", ") + identifier(cell) + " text";
        const bool tsv = inputs[t].form.form == textform::tsv;
        text += "CREATE TEMP TABLE t" + std::to_string(t) + " (" + columns + ");\n";
        // psql's \copy takes its file name literally, a quote written
        // twice, to the line's end.
        if (inputs[t].path.find_first_of("\r\n") != std::string::npos)
          throw sqlerror(inputs[t].path,
                         "psql's \\copy cannot read a file whose name holds a line break");
        text += "\\copy t" + std::to_string(t) + " FROM " + doubled(inputs[t].path, '\'') +
                (tsv ? " WITH (FORMAT text, HEADER true)" : " WITH (FORMAT csv, HEADER true)") +
                "\n";
      }
      text += "\\pset format csv\n";
    }
    if (d == sqldialect::clickhouse)
      // Values as the files hold them, blanks and single quotes too, and a
      // row a join keeps alone lacking the other side's values.
      text +=
          "SET input_format_csv_trim_whitespaces = 0;\nSET format_csv_allow_single_quotes = 0;\n"
          "SET join_use_nulls = 1;\n";
  }

  // Where each column of the result takes its value: the class's columns
  // met so far, in table order, the first a row has, as COALESCE merges a
  // USING column; or its own.
  std::vector<columnref> membersof(const columnref& c, size_t before) const {
    for (const std::vector<columnref>& members : plan.classes)
      if (std::any_of(members.begin(), members.end(), [&](const columnref& m) {
            return m.table == c.table && m.index == c.index;
          })) {
        std::vector<columnref> met;
        for (const columnref& m : members)
          if (m.table < before) met.push_back(m);
        std::sort(met.begin(), met.end(),
                  [](const columnref& a, const columnref& b) { return a.table < b.table; });
        return met;
      }
    return {c};
  }
  std::string merged(const std::vector<columnref>& members) const {
    std::string e;
    for (const columnref& m : members) e += (e.empty() ? "" : ", ") + column(m.table, m.index);
    return members.size() == 1 ? e : "COALESCE(" + e + ")";
  }

  // Table t's distinct rows, a value that an engine reads as NULL (an empty
  // unquoted field, to PostgreSQL and DuckDB) empty, as natjoin has it.
  std::string distinct(size_t t) const {
    std::string columns;
    for (const std::string& cell : data.cells[t])
      columns += (columns.empty() ? "" : ", ") + std::string("COALESCE(") + identifier(cell) +
                 ", '') AS " + identifier(cell);
    return "(SELECT DISTINCT " + columns + " FROM " + source(t) + ") AS d" + std::to_string(t);
  }

  void query() {
    const char* join = options.keep == outer::left   ? " LEFT JOIN "
                       : options.keep == outer::full ? " FULL JOIN "
                                                     : " JOIN ";
    std::string from = distinct(0);
    for (size_t t = 1; t < data.tables.size(); ++t) {
      std::string on;
      for (size_t e : plan.touching[t]) {
        const auto& [a, b] = plan.equal[e];
        if (b.table != t) continue;
        // Under --full, the row so far may lack the first table's value
        // and have a later one's.
        const std::vector<columnref> left =
            options.keep == outer::full ? membersof(a, t) : std::vector<columnref>{a};
        on += (on.empty() ? "" : " AND ") + column(t, b.index) + " = " + merged(left);
      }
      from += "\n  " +
              std::string(on.empty() && d == sqldialect::clickhouse && options.keep == outer::none
                              ? " CROSS JOIN "
                              : join) +
              distinct(t);
      if (!(on.empty() && d == sqldialect::clickhouse && options.keep == outer::none))
        from += " ON " + (on.empty() ? std::string("1 = 1") : on);
    }
    std::string inner, outer, order;
    const std::string collate = d == sqldialect::postgres ? " COLLATE \"C\"" : "";
    for (size_t c = 0; c < plan.name.size(); ++c) {
      const std::string alias = "c" + std::to_string(c);
      inner += (c ? ", " : "") + std::string("COALESCE(") +
               merged(membersof(plan.source[c], data.tables.size())) + ", '') AS " + alias;
      // ClickHouse takes no two columns of one name: a name met again gets
      // the number of its meeting.
      std::string name = plan.name[c];
      if (d == sqldialect::clickhouse) {
        const auto times =
            std::count(plan.name.begin(), plan.name.begin() + static_cast<long>(c), plan.name[c]);
        if (times > 0) name += "_" + std::to_string(times + 1);
      }
      outer += (c ? ", " : "") + alias + " AS " + identifier(name);
      order += (c ? ", " : "") + alias + collate;
    }
    text += "SELECT " + outer + "\nFROM (SELECT DISTINCT " + inner + "\n  FROM " + from +
            ") AS r\nORDER BY " + order;
    if (d == sqldialect::clickhouse) text += "\nFORMAT CSVWithNames";
    text += ";\n";
  }

  sqldialect d;
  const std::vector<sqlinput>& inputs;
  const inputdata& data;
  const joinplan& plan;
  const joinoptions& options;
  std::string text;
};

}  // namespace

std::string sqlscript(sqldialect d, const std::vector<sqlinput>& inputs, const inputdata& data,
                      const joinplan& plan, const joinoptions& options) {
  return scriptwriter(d, inputs, data, plan, options).write();
}
