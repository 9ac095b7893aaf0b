-- The data source "shop" of the reference's examples: a small catalogue and
-- its customers. The tests create a fresh SQLite file from this script for
-- every example, so an example that changes rows changes them for itself only.
CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    name VARCHAR(40) NOT NULL,
    category VARCHAR(20) NOT NULL,
    price INTEGER NOT NULL,
    stock INTEGER NOT NULL
);

CREATE TABLE customers (
    id INTEGER PRIMARY KEY,
    name VARCHAR(40) NOT NULL,
    email VARCHAR(60),
    city VARCHAR(30)
);

CREATE TABLE orders (
    id INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL,
    product_id INTEGER NOT NULL,
    qty INTEGER NOT NULL
);

INSERT INTO products VALUES (1, 'Desk lamp', 'Lighting', 25, 12);
INSERT INTO products VALUES (2, 'Floor lamp', 'Lighting', 80, 3);
INSERT INTO products VALUES (3, 'Bookshelf', 'Furniture', 150, 0);
INSERT INTO products VALUES (4, 'Office chair', 'Furniture', 230, 7);
INSERT INTO products VALUES (5, 'Standing desk', 'Furniture', 540, 2);
INSERT INTO products VALUES (6, 'Notebook', 'Paper', 3, 200);

INSERT INTO customers VALUES (1, 'Ann Berg', 'ann@example.com', 'Oslo');
INSERT INTO customers VALUES (2, 'Dan O''Brien', 'dan@example.com', 'Cork');
INSERT INTO customers VALUES (3, 'Mia Rossi', NULL, 'Turin');

INSERT INTO orders VALUES (1, 1, 4, 1);
INSERT INTO orders VALUES (2, 1, 6, 10);
INSERT INTO orders VALUES (3, 2, 1, 2);
