// Runs the SQL script in argv[2] in DuckDB and prints its last result as CSV.
const fs = require('fs');
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  const script = fs.readFileSync(process.argv[2], 'utf8');
  const reader = await connection.runAndReadAll(script);
  const field = (v) => {
    const s = v === null ? '' : String(v);
    return /[",\r\n]/.test(s) || (s === '' && reader.columnNames().length === 1) ? '"' + s.replace(/"/g, '""') + '"' : s;
  };
  const out = [reader.columnNames().map(field).join(',')];
  for (const row of reader.getRows()) out.push(row.map(field).join(','));
  process.stdout.write(out.join('\n') + '\n');
})().catch((e) => { console.error(e.message); process.exit(1); });
