#!/usr/bin/env python3
"""The ID list file that a run over a demo board must write, made straight from the postings.

    expected.py --site {0|1} [--ken N] --out FILE [--icons-dir DIR] [--postings FILE | --large-pages N [--seed S]]

--site 0 is the friends board, 1 the exchange board; --ken 0..47 as in the prefecture list (0 = all). --out -
writes to stdout. --icons-dir writes the icon files that the run must save (exchange board) into DIR.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postings as P  # noqa: E402

HEADER = ["No.", "LINEID", "地域", "名前", "性別", "年代", "コメント", "更新日"]


def _field(text):
    return '"' + text.replace('"', '""') + '"'


def _row(fields):
    # Code page 932; a character it lacks (emoji among them) becomes "?".
    return (",".join(_field(f) for f in fields) + "\r\n").encode("cp932", errors="replace")


def expected_rows(data, site, ken):
    """The eight fields of every row, in file order, as Python texts."""
    if site == 0:
        return [[str(p["no"]), p["line_id"], p["region"], p["name"], p["sex"], p["age"], "".join(p["comment"]),
                 p["updated"]] for p in P.friends_postings(data, ken)]
    return [[str(p["no"]), p["line_id"], p["pref"], p["name"], p["sex"], p["age"], "".join(p["comment"]),
             p["updated"]] for p in P.exchange_postings(data, ken)]


def expected_csv(data, site, ken):
    """The bytes of the file: the header line, then one row per posting, each ending in CR LF."""
    return _row(HEADER) + b"".join(_row(r) for r in expected_rows(data, site, ken))


def expected_icons(data, site, ken):
    """{file name: bytes} of the icons a run with icon saving must leave in its folder."""
    if site == 0:
        return {}
    return {f"{p['no']}.jpg": P.icon_jpeg(p["no"]) for p in P.exchange_postings(data, ken) if p.get("icon")}


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the expected ID list file of a demo board run.")
    parser.add_argument("--site", required=True, choices=["0", "1"], help="0 friends board, 1 exchange board")
    parser.add_argument("--ken", type=int, default=0, choices=range(48), metavar="N", help="prefecture 0..47")
    parser.add_argument("--out", required=True, help="file to write, - for stdout")
    parser.add_argument("--icons-dir", help="write the expected icon files into this folder")
    parser.add_argument("--postings", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "postings.json"))
    parser.add_argument("--large-pages", type=int, metavar="N", help="as demo_board.py --large-pages")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)

    try:
        data = (P.generate_large(args.large_pages, args.seed) if args.large_pages is not None
                else P.load_postings(args.postings))
    except (OSError, ValueError) as e:
        print(f"expected: cannot load postings: {e}", file=sys.stderr)
        return 2
    site = int(args.site)
    content = expected_csv(data, site, args.ken)
    if args.out == "-":
        sys.stdout.buffer.write(content)
    else:
        with open(args.out, "wb") as f:
            f.write(content)
    if args.icons_dir:
        os.makedirs(args.icons_dir, exist_ok=True)
        for name, data_bytes in expected_icons(data, site, args.ken).items():
            with open(os.path.join(args.icons_dir, name), "wb") as f:
                f.write(data_bytes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
