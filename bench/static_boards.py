#!/usr/bin/env python3
"""Writes every list page of both demo boards to files, as the demo board itself renders them, for a static
server to answer at the same paths: DIR/friends/page/N.html and DIR/exchange/pNc0s0a0a0i0.html for N = 1..pages,
and each board's first page as DIR/friends/index.html and DIR/exchange/index.html (the board's "/friends/" and
"/exchange/"). The pages are UTF-8, as the board sends them.

    static_boards.py --large-pages N [--seed S] [--day D] --out DIR

--day D writes the boards as the demo board's --day D serves them (default 1: as generated).
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source folders clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "demo-board"))
import demo_board as B  # noqa: E402
import postings as P  # noqa: E402


def _write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


def write_boards(out, pages, seed, day=1):
    data = P.on_day(P.generate_large(pages, seed), day)
    friends = P.friends_postings(data, 0)
    exchange = P.exchange_postings(data, 0)
    os.makedirs(os.path.join(out, "friends", "page"), exist_ok=True)
    os.makedirs(os.path.join(out, "exchange"), exist_ok=True)
    for n in range(1, pages + 1):
        _write(os.path.join(out, "friends", "page", f"{n}.html"), B.render_friends(friends, n))
        _write(os.path.join(out, "exchange", B.exchange_page_name(n, 0)), B.render_exchange(exchange, n, 0))
    _write(os.path.join(out, "friends", "index.html"), B.render_friends(friends, 1))
    _write(os.path.join(out, "exchange", "index.html"), B.render_exchange(exchange, 1, 0))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the demo boards' list pages to files.")
    parser.add_argument("--large-pages", type=int, required=True, metavar="N", help="list pages a board (1 or more)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generated postings (default 1)")
    parser.add_argument("--day", type=int, default=1, help="the boards this many days on, counting from 1 (default 1)")
    parser.add_argument("--out", required=True, help="folder to write into")
    args = parser.parse_args(argv)
    if args.large_pages < 1:
        parser.error("--large-pages must be 1 or more")
    if args.day < 1:
        parser.error("--day must be 1 or more")
    write_boards(args.out, args.large_pages, args.seed, args.day)
    return 0


if __name__ == "__main__":
    sys.exit(main())
