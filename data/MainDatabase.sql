-- Shipped main database: translations and the first user account.
CREATE TABLE "Translate" (C0 VARCHAR(10), C1 TEXT);
CREATE TABLE "Users" (C0 TEXT, C1 TEXT, C2 TEXT, C3 TEXT, C4 TEXT, C5 INTEGER, CNP TEXT);
INSERT INTO "Users" VALUES ('', '', 'Administrator', 'Administrator', '', 0, '2017010100000000000000000');
