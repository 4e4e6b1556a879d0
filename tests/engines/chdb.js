// Runs the SQL script in argv[2] in chDB (ClickHouse) and prints what it writes.
const fs = require('fs');
const { Session } = require('chdb');
const session = new Session();
try {
  process.stdout.write(session.query(fs.readFileSync(process.argv[2], 'utf8'), 'CSVWithNames'));
} finally {
  session.cleanup();
}
