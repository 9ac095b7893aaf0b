-- The demo's employee directory. scripts/demo.sh creates the SQLite file
-- run/demo/employees.db from this script when the file does not exist yet.
CREATE TABLE departments (
    id INTEGER PRIMARY KEY,
    name VARCHAR(40) NOT NULL
);

CREATE TABLE employees (
    id INTEGER PRIMARY KEY,
    name VARCHAR(60) NOT NULL,
    dept_id INTEGER NOT NULL REFERENCES departments (id),
    title VARCHAR(60),
    email VARCHAR(80),
    phone VARCHAR(30),
    salary INTEGER,
    hired DATE
);

-- One row per raise given to a whole department (employees_raise.kvt).
CREATE TABLE raises (
    id INTEGER PRIMARY KEY,
    dept_id INTEGER NOT NULL,
    percent INTEGER NOT NULL,
    given TIMESTAMP
);

INSERT INTO departments VALUES (1, 'Engineering');
INSERT INTO departments VALUES (2, 'Sales');
INSERT INTO departments VALUES (3, 'Support');
INSERT INTO departments VALUES (4, 'Finance');
INSERT INTO departments VALUES (5, 'Research');

INSERT INTO employees VALUES (1, 'Ada Lindqvist', 1, 'Lead engineer', 'ada@example.com', '555-0101', 7200, '2015-03-02');
INSERT INTO employees VALUES (2, 'Ben Okafor', 1, 'Engineer', 'ben@example.com', '555-0102', 5600, '2019-09-16');
INSERT INTO employees VALUES (3, 'Chloe Martin', 1, 'Engineer', 'chloe@example.com', '555-0103', 5400, '2021-01-11');
INSERT INTO employees VALUES (4, 'Dan O''Brien', 2, 'Account manager', 'dan@example.com', '555-0201', 4800, '2017-06-01');
INSERT INTO employees VALUES (5, 'Eva Novak', 2, 'Sales assistant', 'eva@example.com', NULL, 3500, '2022-04-19');
INSERT INTO employees VALUES (6, 'Farid Haddad', 3, 'Support lead', 'farid@example.com', '555-0301', 4600, '2016-11-21');
INSERT INTO employees VALUES (7, 'Grace Kim', 3, 'Support agent', 'grace@example.com', '555-0302', 3900, '2020-02-03');
INSERT INTO employees VALUES (8, 'Hugo Weber', 4, 'Controller', 'hugo@example.com', '555-0401', 6100, '2014-08-25');
