#!/usr/bin/env python3
"""Reads a workbook with openpyxl, a reader that is not ours, and compares it cell for cell with the ID list file.

    check_workbook.py WORKBOOK CSV

The CSV is decoded from code page 932 and parsed by Python's csv module. Every row of it must be a row of the one
sheet, in order, every non-empty cell a text cell with exactly the field's characters (an empty field is an empty
cell; a line break, "\r\n" or "\r", is the spreadsheet's "\n"; a field over a cell's 32,767 characters is cut
there, or characters the field lost to the code page: a cell's text may hold a character where the CSV has "?",
as long as it converts to exactly the field's bytes); the header row is frozen and the autofilter covers the rows and columns used; the first two columns, cells
and columns alike, have the text number format "@"; numbers stored as text are not flagged over the cells used.
Exit 0 when all holds, 1 with the differences on stderr otherwise, 2 when openpyxl is missing.

openpyxl gives a cell's text as the file holds it, but a spreadsheet reads "_xHHHH_" in it as the character HHHH
(how XML carries characters it cannot hold): the characters compared here are read from the sheet's XML and decoded
so, as such a spreadsheet shows them.
"""
import csv
import io
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

try:
    import openpyxl
except ImportError:
    print("openpyxl is missing: install python3-openpyxl (scripts/setup.sh)", file=sys.stderr)
    sys.exit(2)

MAX_CELL_CHARACTERS = 32767
csv.field_size_limit(sys.maxsize)  # a row we wrote may be longer than 16 MiB
TEXT_COLUMNS = 2  # "No." and "LINEID"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def decode_escapes(text):
    """A cell's characters as a spreadsheet reads them: each "_xHHHH_", from the left, is the character HHHH."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def cell_position(name):
    letters = name.rstrip("0123456789")
    column = 0
    for letter in letters:
        column = column * 26 + ord(letter) - ord("A") + 1
    return int(name[len(letters):]), column


def sheet_xml(book_path):
    """The sheet's root element and its shared strings (decoded), from the workbook's one sheet."""
    with zipfile.ZipFile(book_path) as z:
        root = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si"):
                shared.append(decode_escapes("".join(t.text or "" for t in si.iter(MAIN + "t"))))
    return root, shared


def decoded_cells(root, shared):
    """{(row, column): text} of the sheet's text cells, 1-based."""
    cells = {}
    for c in root.iter(MAIN + "c"):
        kind = c.get("t")
        if kind == "inlineStr":
            text = decode_escapes("".join(t.text or "" for t in c.iter(MAIN + "t")))
        elif kind == "s":
            text = shared[int(c.find(MAIN + "v").text)]
        else:
            continue
        cells[cell_position(c.get("r"))] = text
    return cells


def ignores_numbers_as_text(root, rows, columns):
    """Whether an ignoredError over A1 to the last used cell says numberStoredAsText."""
    want = f"A1:{openpyxl.utils.get_column_letter(max(columns, 1))}{max(rows, 1)}"
    for e in root.iter(MAIN + "ignoredError"):
        if want in (e.get("sqref") or "").split() and e.get("numberStoredAsText") in ("1", "true"):
            return True
    return False


def expected_rows(csv_path):
    with open(csv_path, "rb") as f:
        text = f.read().decode("cp932")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    return [[f.replace("\r\n", "\n").replace("\r", "\n")[:MAX_CELL_CHARACTERS] for f in r] for r in rows]


def kept_what_the_csv_lost(value, field):
    """Whether value is the text the field's bytes were converted from: the workbook may show what the code page
    could not hold (from the postings library), never anything the CSV contradicts."""
    if not isinstance(value, str):
        return False
    return value.encode("cp932", errors="replace") == field.encode("cp932", errors="replace")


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
    root, shared = sheet_xml(book_path)
    texts = decoded_cells(root, shared)
    columns = max((len(r) for r in want), default=0)
    for number, (row, fields) in enumerate(zip(got, want), start=1):
        cells = list(row) + [None] * (columns - len(row))
        for column, field in enumerate(fields):
            cell = cells[column]
            value = texts.get((number, column + 1))
            if column < TEXT_COLUMNS and (cell is None or cell.number_format != "@"):
                yield f"row {number}, column {column + 1}: number format not text"
            if field == "":
                if value not in (None, ""):
                    yield f"row {number}, column {column + 1}: {value!r} where the CSV is empty"
                continue
            if cell is None or cell.data_type != "s":
                kind = None if cell is None else cell.data_type
                yield f"row {number}, column {column + 1}: type {kind!r}, not text, for {field!r}"
            if value != field and not kept_what_the_csv_lost(value, field):
                yield f"row {number}, column {column + 1}: {value!r}, the CSV says {field!r}"
    if not ignores_numbers_as_text(root, len(want), columns):
        yield "numbers stored as text are flagged over the cells used"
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
        if column <= TEXT_COLUMNS:
            style = sheet.column_dimensions[openpyxl.utils.get_column_letter(column)]
            if style.number_format != "@":
                yield f"column {column}: number format {style.number_format!r}, not text"


def main():
    found = list(problems(sys.argv[1], sys.argv[2]))
    for p in found[:50]:
        print(p, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
