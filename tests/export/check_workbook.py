#!/usr/bin/env python3
"""Reads a workbook with openpyxl, a reader that is not ours, and compares it cell for cell with the ID list file.

    check_workbook.py WORKBOOK CSV

The CSV is decoded from code page 932 and parsed by Python's csv module. Every row of it must be a row of the one
sheet, in order, every non-empty cell a text cell with exactly the field's characters (an empty field is an empty
cell; a line break, "\r\n" or "\r", is the spreadsheet's "\n"; a field over a cell's 32,767 characters is cut
there); the header row is frozen and the autofilter covers the rows and columns used. Exit 0 when all holds, 1 with
the differences on stderr otherwise, 2 when openpyxl is missing.
"""
import csv
import io
import sys

try:
    import openpyxl
except ImportError:
    print("openpyxl is missing: install python3-openpyxl (scripts/setup.sh)", file=sys.stderr)
    sys.exit(2)

MAX_CELL_CHARACTERS = 32767
csv.field_size_limit(sys.maxsize)  # a row we wrote may be longer than 16 MiB


def expected_rows(csv_path):
    with open(csv_path, "rb") as f:
        text = f.read().decode("cp932")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    return [[f.replace("\r\n", "\n").replace("\r", "\n")[:MAX_CELL_CHARACTERS] for f in r] for r in rows]


def problems(book_path, csv_path):
    want = expected_rows(csv_path)
    with open(book_path, "rb") as f:  # openpyxl goes by the name's extension, which a workbook may lack
        book = openpyxl.load_workbook(io.BytesIO(f.read()))
    if len(book.worksheets) != 1:
        yield f"{len(book.worksheets)} sheets, not one"
    sheet = book.worksheets[0]
    got = list(sheet.iter_rows())
    if len(got) != len(want):
        yield f"{len(got)} rows in the sheet, {len(want)} in the CSV"
    columns = max((len(r) for r in want), default=0)
    for number, (row, fields) in enumerate(zip(got, want), start=1):
        cells = list(row) + [None] * (columns - len(row))
        for column, field in enumerate(fields):
            cell = cells[column]
            value = None if cell is None else cell.value
            if field == "":
                if value not in (None, ""):
                    yield f"row {number}, column {column + 1}: {value!r} where the CSV is empty"
                continue
            if cell is None or cell.data_type != "s":
                kind = None if cell is None else cell.data_type
                yield f"row {number}, column {column + 1}: type {kind!r}, not text, for {field!r}"
            if value != field:
                yield f"row {number}, column {column + 1}: {value!r}, the CSV says {field!r}"
    if sheet.freeze_panes != "A2":
        yield f"frozen at {sheet.freeze_panes!r}, not below the header row"
    last = openpyxl.utils.get_column_letter(max(columns, 1))
    want_filter = f"A1:{last}{max(len(want), 1)}"
    if sheet.auto_filter.ref != want_filter:
        yield f"autofilter over {sheet.auto_filter.ref!r}, not {want_filter!r}"
    for column in range(1, columns + 1):
        width = sheet.column_dimensions[openpyxl.utils.get_column_letter(column)].width
        if not width or not 6 <= width <= 61:
            yield f"column {column} is {width!r} wide"


def main():
    found = list(problems(sys.argv[1], sys.argv[2]))
    for p in found[:50]:
        print(p, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
