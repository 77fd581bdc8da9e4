"""Shared helpers of the sample senders: the program folder's settings and mailboxes.

The main database is opened read-only; a running server keeps writing it.
"""

import os
import re
import sqlite3
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PROGRAM = os.path.join(ROOT, "program")


def open_main_database(program):
    path = os.path.join(program, "Data", "MainDatabase.dbe")
    if not os.path.isfile(path):
        sys.exit(f"no main database at {path}: start the server once with ./run.sh, or name the folder with --program")
    return sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)


def setting(db, key, column="cx1", default=None):
    """The stored value of setting `key` (text in cx1, a switch in cx4), or `default`."""
    try:
        row = db.execute(
            f"SELECT {column} FROM Parameters WHERE upper(cxn) = upper(?) ORDER BY rowid LIMIT 1", (key,)
        ).fetchone()
    except sqlite3.Error:
        return default
    if row is None or row[0] is None or row[0] == "":
        return default
    return row[0]


def first_mailbox(db):
    """(number, extension list) of the first mailbox in number order, or None."""
    try:
        return db.execute("SELECT C1, C1n FROM Mailbox ORDER BY C1, rowid LIMIT 1").fetchone()
    except sqlite3.Error:
        return None


def first_extension(number, extensions):
    """The first item of an extension list (runs of letters and digits), else the mailbox number."""
    items = re.findall(r"[^\W_]+", extensions or "")
    return items[0] if items else number


def mailbox_or_exit(db, wanted):
    if wanted:
        return wanted, None
    box = first_mailbox(db)
    if box is None:
        sys.exit("no mailbox in table Mailbox: add one (see the README, \"First mailbox\") and restart the server")
    return box[0], box[1]
