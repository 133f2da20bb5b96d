"""Describes an SQLite database as JSON, read through Python's own sqlite3 module (read-only).

Usage: dump_database.py <database path>
Prints {"user_version", "journal_mode", "integrity", "objects", "tables": {name: [[column, type, notnull,
default], ...]}, "indexes": {name: {"table", "unique", "columns"}}, "rows": {table: [{column: value}]}} where a
BLOB value is {"hex": "..."}.
"""
import json
import sqlite3
import sys


def value(v):
    if isinstance(v, bytes):
        return {"hex": v.hex()}
    return v


def main(path):
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    result = {
        "user_version": db.execute("PRAGMA user_version").fetchone()[0],
        "journal_mode": db.execute("PRAGMA journal_mode").fetchone()[0],
        "integrity": db.execute("PRAGMA integrity_check").fetchone()[0],
        "objects": db.execute("SELECT COUNT(*) FROM sqlite_master").fetchone()[0],
        "tables": {},
        "indexes": {},
        "rows": {},
    }
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    for table in tables:
        info = db.execute("PRAGMA table_info('%s')" % table).fetchall()
        result["tables"][table] = [[c[1], c[2], c[3], c[4]] for c in info]
        for index in db.execute("PRAGMA index_list('%s')" % table).fetchall():
            columns = [c[2] for c in db.execute("PRAGMA index_info('%s')" % index[1]).fetchall()]
            result["indexes"][index[1]] = {"table": table, "unique": index[2], "columns": columns}
        cursor = db.execute("SELECT * FROM '%s' ORDER BY rowid" % table)
        names = [d[0] for d in cursor.description]
        result["rows"][table] = [dict(zip(names, map(value, row))) for row in cursor.fetchall()]
    db.close()
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
