#!/usr/bin/env python3
"""Demo boards for Karuvo: a friends board under /friends/ and an exchange board under /exchange/, on 127.0.0.1.

The readers take the pages apart line by line at fixed places, so the line layout of every page below is part of
what the boards promise: the friends board's page-count line is line 51 and its postings start after line 50; the
exchange board's page count follows the "li" line at line 81 and its postings come after it. Keep texts out of
the marker positions (postings.py refuses the characters that could move them).
"""

import argparse
import email.utils
import html
import io
import os
import random
import re
import secrets
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postings as P  # noqa: E402

DEFAULT_PORT = 8930
DEFAULT_POSTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "postings.json")
SESSION_COOKIE = "bbs_session"
FRIENDS_TITLE = "LINE友達募集掲示板"
EXCHANGE_TITLE = "ID交換掲示板"
FRIENDS_FIRST_CONTENT_LINE = 51
EXCHANGE_COUNT_LINE = 81


_RULES = [
    "<li>LINE IDの交換を目的とした掲示板です。</li>",
    "<li>IDの売買は禁止です。</li>",
    "<li>電話番号・住所などの個人情報は書き込まないでください。</li>",
    "<li>出会いを目的とした投稿は削除します。</li>",
    "<li>同じ内容の連続投稿はご遠慮ください。</li>",
    "<li>誹謗中傷・公序良俗に反する投稿は禁止です。</li>",
    "<li>宣伝・勧誘目的の投稿は禁止です。</li>",
    "<li>金銭のやり取りを持ちかける相手には注意してください。</li>",
    "<li>IDを公開したくない方はQRコードでの交換をおすすめします。</li>",
    "<li>投稿は48時間後に一覧から外れます。</li>",
    "<li>不適切な投稿は通報ボタンからお知らせください。</li>",
    "<li>ブロック機能を上手に使いましょう。</li>",
    "<li>トラブルについて運営は責任を負いません。</li>",
    "<li>利用規約は予告なく変更することがあります。</li>",
    "<li>お問い合わせはフォームからお願いします。</li>",
    "<li>スマートフォンでも快適に使えます。</li>",
    "<li>楽しく安全にご利用ください。</li>",
]


def _fill(top, bottom, count):
    """top + a list of board rules + bottom, exactly `count` lines: the readers find the markers that follow
    by line number."""
    room = count - len(top) - len(bottom)
    if room < 0 or room - 3 > len(_RULES):
        raise AssertionError(f"page head cannot be made {count} lines long")
    if room >= 3:
        middle = ['<div class="rules">', "<ul>"] + _RULES[:room - 3] + ["</ul></div>"]
    else:
        middle = [""] * room
    return top + middle + bottom


def _pages(count, per_page):
    return (count + per_page - 1) // per_page


# Friends board ------------------------------------------------------------------------------------------------

def _friends_head(title, query):
    areas = ["北海道", "東京", "神奈川", "愛知", "京都", "大阪", "兵庫", "広島", "福岡", "沖縄"]
    lines = [
        "<!DOCTYPE html>",
        '<html lang="ja">',
        "<head>",
        '<meta charset="UTF-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{html.escape(title)}</title>",
        '<meta name="description" content="LINEのIDを交換して友達を探せる掲示板です。">',
        '<link rel="stylesheet" href="css/style.css">',
        "</head>",
        "<body>",
        '<div id="wrap">',
        '<div id="header">',
        f'<h1><a href="page/1.html">{FRIENDS_TITLE}</a></h1>',
        '<p class="lead">LINEで話せる友達を見つけよう！</p>',
        "</div>",
        '<div id="menu">',
        "<ul>",
        '<li><a href="page/1.html">新着一覧</a></li>',
        '<li><a href="post.php">投稿する</a></li>',
        '<li><a href="rule.html">利用規約</a></li>',
        "</ul>",
        "</div>",
        '<div id="search">',
        '<form action="search.php" method="get">',
        f'<input type="text" name="q" value="{html.escape(query)}" placeholder="地域で検索">',
        '<input type="hidden" name="shori" value="3">',
        '<input type="hidden" name="mod" value="top">',
        '<input type="submit" value="検索">',
        "</form>",
        "</div>",
        '<div id="area">',
        "<h2>地域から探す</h2>",
        "<ul>",
    ]
    for name in areas:
        q = urllib.parse.quote_plus(name)
        lines.append(f'<li><a href="search.php?q={q}&amp;shori=3&amp;mod=top">{name}</a></li>')
    lines += ["</ul>", "</div>"]
    return _fill(lines, [], FRIENDS_FIRST_CONTENT_LINE)


def _friends_posting(p):
    sex_image = "woman" if p["sex"] == "女性" else "man"
    no = p["no"]
    profile = (f'<a href="profile/{no}.html">{p["name"]}</a><br /><span class="age">{p["age"]}</span> / '
               f'<span class="area">{p["region"]}</span>')
    lines = [
        '<div class="post" data-visible="true">',
        f'<p class="post-no">No.{no}</p>',
        f'<p class="sex"><img src="img/{sex_image}.gif" alt="{p["sex"]}" width="14" height="14"></p>',
    ]
    if p.get("pickup"):
        # A picked-up posting closes its profile box on a line of its own.
        lines += [f'<div class="prof pickup">{profile}<br /><span class="badge">PICKUP</span>', "</div>"]
    else:
        lines.append(f'<div class="prof">{profile}</div>')
    lines.append(f'<p class="line-id">{p["line_id"]}</p>')
    comment = p["comment"] or [""]
    for i, text in enumerate(comment):
        first = '<div class="comment">' if i == 0 else ""
        last = "</div>" if i == len(comment) - 1 else "<br>"
        lines.append(first + text + last)
    lines += [f'<p class="date">{p["updated"]}</p>', "</div>"]
    return lines


def render_friends(postings, page, query=None):
    """One list page (query None) or one page of a prefecture search."""
    pages = _pages(len(postings), P.FRIENDS_PER_PAGE)
    title = f"{FRIENDS_TITLE} - {query}の検索結果" if query is not None else f"{FRIENDS_TITLE} - {page}ページ目"
    lines = _friends_head(title, query or "")
    if pages == 0:
        lines.append('<p class="none">該当する投稿はありません。</p>')
    else:
        lines.append(f"<b>全ページ</b> [{pages}]")
    lines.append('<div id="list">')
    start = (page - 1) * P.FRIENDS_PER_PAGE
    for p in postings[start:start + P.FRIENDS_PER_PAGE]:
        lines += _friends_posting(p)
    lines.append("</div>")

    def link(n):
        if query is None:
            return f"page/{n}.html"
        q = urllib.parse.quote_plus(query)
        return f"search.php?q={q}&amp;shori=3&amp;mod=top" if n == 1 else f"search.php?q={q}&amp;pageID={n}&amp;shori=3"

    lines.append('<div class="pager">')
    if page > 1:
        lines.append(f'<a href="{link(page - 1)}">前へ</a>')
    for n in range(max(1, page - 4), min(pages, page + 4) + 1):
        lines.append(f'<span class="now">{n}</span>' if n == page else f'<a href="{link(n)}">{n}</a>')
    if page < pages:
        lines.append(f'<a href="{link(page + 1)}">次へ</a>')
    lines += [
        "</div>",
        '<div id="footer">',
        f"<p>Copyright {FRIENDS_TITLE}</p>",
        "</div>",
        "</div>",
        "</body>",
        "</html>",
    ]
    return "\n".join(lines) + "\n"


# Exchange board -----------------------------------------------------------------------------------------------

def exchange_page_name(page, ken):
    return f"p{page}c0s0a{ken}a0i0.html"


def _exchange_head(ken):
    where = "全国" if ken == 0 else P.PREFECTURES[ken - 1]
    lines = [
        "<!DOCTYPE html>",
        '<html lang="ja">',
        "<head>",
        '<meta charset="UTF-8">',
        f"<title>{EXCHANGE_TITLE} - {where}</title>",
        '<meta name="description" content="LINEのIDを交換できる掲示板。地域から相手を探せます。">',
        '<link rel="stylesheet" href="css/bbs.css">',
        "</head>",
        "<body>",
        '<div id="container">',
        f'<h1 class="logo"><a href="{exchange_page_name(1, 0)}">{EXCHANGE_TITLE}</a></h1>',
        '<div class="notice">18歳未満の方のご利用は禁止されています。</div>',
        '<div id="pref-menu">',
        "<ul>",
        f'<li><a href="{exchange_page_name(1, 0)}">全国</a></li>',
    ]
    for k, name in enumerate(P.PREFECTURES, start=1):
        lines.append(f'<li><a href="{exchange_page_name(1, k)}">{name}</a></li>')
    lines += ["</ul>", "</div>"]
    return _fill(lines, [f'<h2 class="where">{where}の投稿</h2>', '<ul class="pager">'], EXCHANGE_COUNT_LINE)


def _exchange_posting(p):
    no = p["no"]
    if p.get("icon"):
        photo = f'<div class="user-photo"><img src="img_bbs/{no}.jpg" alt="" width="60" height="60"></div>'
    else:
        photo = '<div class="no-photo"><img src="img/noimage.gif" alt="" width="60" height="60"></div>'
    return [
        '<table class="t0">',
        "<tr>",
        '<td class="icon">',
        photo,
        "</td>",
        '<td class="body">',
        f'<div class="postuser"><span class="name">{p["name"]}</span>({p["pref"]} {p["age"]} {p["sex"]})</div>',
        f'<input type="text" value="{p["line_id"]}" class="lineid" readonly>',
        f'<div class="text_post">{"<br>".join(p["comment"])}</div>',
        f'<a href="tuhou.php?bbs=id&no={no}/">通報</a>',
        f'<div class="post_date">{p["updated"]}</div>',
        "</td>",
        "</tr>",
        "</table>",
    ]


def render_exchange(postings, page, ken):
    pages = _pages(len(postings), P.EXCHANGE_PER_PAGE)
    lines = _exchange_head(ken)
    lines += ['<li class="count">', f"{pages}件", "</li>"]
    for n in range(max(1, page - 4), min(pages, page + 4) + 1):
        lines.append(f'<li class="now">{n}</li>' if n == page else
                     f'<li><a href="{exchange_page_name(n, ken)}">{n}</a></li>')
    if page < pages:
        lines.append(f'<li class="next"><a href="{exchange_page_name(page + 1, ken)}">次へ</a></li>')
    lines += ["</ul>", '<div id="list">']
    if pages == 0:
        lines.append('<p class="none">該当する投稿はありません。</p>')
    start = (page - 1) * P.EXCHANGE_PER_PAGE
    for p in postings[start:start + P.EXCHANGE_PER_PAGE]:
        lines += _exchange_posting(p)
    lines += [
        "</div>",
        '<div id="footer">',
        f"<p>Copyright {EXCHANGE_TITLE}</p>",
        "</div>",
        "</div>",
        "</body>",
        "</html>",
    ]
    return "\n".join(lines) + "\n"


# Misbehaviour -------------------------------------------------------------------------------------------------

FAULT_KINDS = ("503", "429", "reset", "slow")


class Misbehaviour:
    """Spoils a share of the answers the way live boards do: 503 or 429 with Retry-After, a connection reset, a
    slow answer. Whether the n-th request for a path is spoiled, and how, follows from the fault seed, the path and
    n alone, so every run against the same board meets the same faults whatever the order of its requests. An address
    fails at most `max_in_a_row` times in a row, so a client that retries that often always gets through."""

    def __init__(self, share, seed=1, kinds=FAULT_KINDS, retry_after=1, retry_after_date=False, slow_ms=2000,
                 max_in_a_row=1):
        self.share = share
        self.seed = seed
        self.kinds = tuple(kinds)
        self.retry_after = retry_after
        self.retry_after_date = retry_after_date
        self.slow_ms = slow_ms
        self.max_in_a_row = max_in_a_row
        self._asked = {}    # address: requests so far
        self._failing = {}  # address: failures in a row
        self._lock = threading.Lock()

    def fault_for(self, path):
        """The fault for this request of path, or None to answer it well."""
        with self._lock:
            n = self._asked.get(path, 0)
            self._asked[path] = n + 1
            rng = random.Random(f"{self.seed}:{path}:{n}")
            if self.share <= 0 or rng.random() >= self.share:
                self._failing[path] = 0
                return None
            kind = rng.choice(self.kinds)
            if kind == "slow":
                self._failing[path] = 0
                return kind
            if self._failing.get(path, 0) >= self.max_in_a_row:
                self._failing[path] = 0
                return None
            self._failing[path] = self._failing.get(path, 0) + 1
            return kind

    def retry_after_value(self):
        if self.retry_after_date:
            return email.utils.formatdate(time.time() + self.retry_after, usegmt=True)
        return str(self.retry_after)


# Server -------------------------------------------------------------------------------------------------------

class Boards:
    """The postings of both boards with the lists each page needs, built once."""

    def __init__(self, data):
        self.data = data
        self.friends_all = P.friends_postings(data, 0)
        self.exchange_by_ken = [P.exchange_postings(data, k) for k in range(48)]
        self.icons = {p["no"] for p in data["exchange"] if p.get("icon")}
        self._search_cache = {}
        self._lock = threading.Lock()

    def friends_search(self, query):
        with self._lock:
            found = self._search_cache.get(query)
            if found is None:
                found = [p for p in self.friends_all if query and query in p["region"]]
                if len(self._search_cache) < 1000:
                    self._search_cache[query] = found
            return found


_PAGE = re.compile(r"/friends/page/([1-9][0-9]{0,8})\.html")
_EXCHANGE_PAGE = re.compile(r"/exchange/p([1-9][0-9]{0,8})c0s0a([0-9]{1,2})a0i0\.html")
_ICON = re.compile(r"/exchange/img_bbs/([1-9][0-9]{0,12})\.jpg")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DemoBoard/1.0"
    timeout = 60  # an idle keep-alive connection is closed after this long
    # Headers and body go out in two writes; with Nagle on, the body waits for the client's delayed ACK
    # (about 40 ms a request on loopback).
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()  # under the handler's timeout

    def log_message(self, format, *args):  # noqa: A002 - name fixed by the base class
        if self.server.verbose:
            super().log_message(format, *args)

    def do_GET(self):
        self._answer(send_body=True)

    def do_HEAD(self):
        self._answer(send_body=False)

    def _answer(self, send_body):
        with self.server.asked_lock:
            self.server.asked.append(self.path)
        if self.server.delay_ms:
            time.sleep(self.server.delay_ms / 1000)
        if self.server.misbehaviour is not None and self._misbehave(send_body):
            return
        try:
            status, content_type, body = self._route()
        except Exception as e:  # a fault in the board must not leave the client waiting
            self.log_error("error answering %s: %r", self.path, e)
            status, content_type, body = HTTPStatus.INTERNAL_SERVER_ERROR, "text/plain; charset=UTF-8", b"error\n"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if SESSION_COOKIE + "=" not in self.headers.get("Cookie", ""):
            self.send_header("Set-Cookie", f"{SESSION_COOKIE}={secrets.token_hex(16)}; Path=/; HttpOnly")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _misbehave(self, send_body):
        """Spoils this answer when the board's misbehaviour says so; True when nothing more is to be sent."""
        fault = self.server.misbehaviour.fault_for(self.path)
        if fault is None:
            return False
        if self.server.verbose:
            self.log_message("misbehaving: %s for %s", fault, self.path)
        if fault == "slow":
            time.sleep(self.server.misbehaviour.slow_ms / 1000)
            return False
        if fault == "reset":
            # SO_LINGER 0: closing sends a reset instead of an orderly end; nothing is written after it.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.rfile, self.wfile = io.BytesIO(), io.BytesIO()
            self.close_connection = True
            return True
        status = HTTPStatus.SERVICE_UNAVAILABLE if fault == "503" else HTTPStatus.TOO_MANY_REQUESTS
        body = f"{status.value} {status.phrase}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Retry-After", self.server.misbehaviour.retry_after_value())
        self.end_headers()
        if send_body:
            self.wfile.write(body)
        return True

    def _route(self):
        boards = self.server.boards
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        html_type = "text/html; charset=UTF-8"
        if path == "/":
            body = ('<!DOCTYPE html>\n<html lang="ja"><head><meta charset="UTF-8"><title>Demo boards</title></head>\n'
                    f'<body><ul><li><a href="/friends/page/1.html">{FRIENDS_TITLE}</a></li>\n'
                    f'<li><a href="/exchange/{exchange_page_name(1, 0)}">{EXCHANGE_TITLE}</a></li></ul></body></html>\n')
            return HTTPStatus.OK, html_type, body.encode("utf-8")
        if path == "/friends/":
            return HTTPStatus.OK, html_type, render_friends(boards.friends_all, 1).encode("utf-8")
        m = _PAGE.fullmatch(path)
        if m:
            return HTTPStatus.OK, html_type, render_friends(boards.friends_all, int(m.group(1))).encode("utf-8")
        if path == "/friends/search.php":
            args = urllib.parse.parse_qs(url.query, keep_blank_values=True, encoding="utf-8", errors="replace")
            query = args.get("q", [""])[0]
            page_text = args.get("pageID", ["1"])[0]
            if not re.fullmatch(r"[1-9][0-9]{0,8}", page_text):
                return self._not_found()
            found = boards.friends_search(query)
            return HTTPStatus.OK, html_type, render_friends(found, int(page_text), query).encode("utf-8")
        if path == "/exchange/":
            return HTTPStatus.OK, html_type, render_exchange(boards.exchange_by_ken[0], 1, 0).encode("utf-8")
        m = _EXCHANGE_PAGE.fullmatch(path)
        if m and int(m.group(2)) <= 47 and str(int(m.group(2))) == m.group(2):
            ken = int(m.group(2))
            page = render_exchange(boards.exchange_by_ken[ken], int(m.group(1)), ken)
            return HTTPStatus.OK, html_type, page.encode("utf-8")
        m = _ICON.fullmatch(path)
        if m and int(m.group(1)) in boards.icons:
            return HTTPStatus.OK, "image/jpeg", P.icon_jpeg(int(m.group(1)))
        return self._not_found()

    def _not_found(self):
        body = ('<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title>404 Not Found</title></head>\n'
                "<body><h1>Not Found</h1><p>ページが見つかりません。</p></body></html>\n")
        return HTTPStatus.NOT_FOUND, "text/html; charset=UTF-8", body.encode("utf-8")


class DemoBoardServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, port, boards, delay_ms=0, verbose=False, tls=None, misbehaviour=None):
        self.boards = boards
        self.delay_ms = delay_ms
        self.verbose = verbose
        self.tls = tls  # an ssl.SSLContext: every connection speaks HTTPS
        self.asked = []  # the path of every request, in the order they came
        self.asked_lock = threading.Lock()
        self.misbehaviour = misbehaviour  # a Misbehaviour, or None for a well-behaved board
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls is not None:
            # The handshake runs in the connection's own thread, so a slow client holds up no other.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        # A client that hangs up early (a cancelled run), or refuses our certificate, is no fault of the board.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)

    @property
    def port(self):
        return self.server_address[1]


def tls_context(cert_file, key_file):
    """A server context for HTTPS with the certificate chain and key given (PEM files)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    context.set_alpn_protocols(["http/1.1"])
    return context


def start(data, port=0, delay_ms=0, verbose=False, tls=None, misbehaviour=None):
    """Starts the boards in a background thread; call .shutdown() and .server_close() on the result to stop."""
    server = DemoBoardServer(port, Boards(data), delay_ms, verbose, tls, misbehaviour)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return server


def _non_negative(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def _share(text):
    value = float(text)
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError("must be from 0 to 1")
    return value


def _kinds(text):
    kinds = [k for k in text.split(",") if k]
    bad = [k for k in kinds if k not in FAULT_KINDS]
    if bad or not kinds:
        raise argparse.ArgumentTypeError(f"choose from {','.join(FAULT_KINDS)}")
    return kinds


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serves the two demo boards on 127.0.0.1.")
    parser.add_argument("--port", type=_non_negative, default=DEFAULT_PORT,
                        help=f"TCP port (default {DEFAULT_PORT}); 0 takes a free port and prints it")
    parser.add_argument("--print-port", action="store_true", help="print the port on the first line of stdout")
    parser.add_argument("--postings", default=DEFAULT_POSTINGS, help="JSON file of postings (default postings.json)")
    parser.add_argument("--large-pages", type=_non_negative, metavar="N",
                        help="serve N generated list pages per board instead of the postings file")
    parser.add_argument("--seed", type=int, default=1, help="seed of --large-pages (default 1)")
    parser.add_argument("--day", type=_positive, default=1,
                        help="serve the boards N-1 days later: each later day adds new postings at the top, bumps "
                             "some older ones up and removes a few (default 1: as they are)")
    parser.add_argument("--delay-ms", type=_non_negative, default=0, help="wait this long before each answer")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument("--tls-cert", metavar="FILE", help="serve HTTPS with this certificate chain (PEM)")
    parser.add_argument("--tls-key", metavar="FILE", help="the private key of --tls-cert (PEM)")
    bad = parser.add_argument_group("misbehaving on purpose (the same seed gives the same faults every time)")
    bad.add_argument("--misbehave", type=_share, default=0, metavar="SHARE",
                     help="spoil this share (0 to 1) of the answers (default 0: a well-behaved board)")
    bad.add_argument("--misbehave-seed", type=int, default=1, metavar="S", help="seed of the faults (default 1)")
    bad.add_argument("--misbehave-kinds", type=_kinds, default=list(FAULT_KINDS), metavar="LIST",
                     help="faults to choose from, comma-separated: 503, 429 (both with Retry-After), reset "
                          "(the connection is reset), slow (the answer comes late) (default all)")
    bad.add_argument("--retry-after", type=_non_negative, default=1, metavar="SECONDS",
                     help="the wait a 503 or 429 asks for (default 1)")
    bad.add_argument("--retry-after-date", action="store_true",
                     help="send Retry-After as an HTTP date instead of seconds")
    bad.add_argument("--slow-ms", type=_non_negative, default=2000, metavar="MS",
                     help="how late a slow answer comes (default 2000)")
    bad.add_argument("--max-failures-in-a-row", type=_positive, default=1, metavar="N",
                     help="an address fails at most N times in a row (default 1)")
    args = parser.parse_args(argv)
    if (args.tls_cert is None) != (args.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    misbehaviour = None
    if args.misbehave > 0:
        misbehaviour = Misbehaviour(args.misbehave, args.misbehave_seed, args.misbehave_kinds, args.retry_after,
                                    args.retry_after_date, args.slow_ms, args.max_failures_in_a_row)

    try:
        if args.large_pages is not None:
            data = P.generate_large(args.large_pages, args.seed)
        else:
            data = P.load_postings(args.postings)
        data = P.on_day(data, args.day)
    except (OSError, ValueError) as e:
        print(f"demo_board: cannot load postings: {e}", file=sys.stderr)
        return 2

    tls = None
    if args.tls_cert is not None:
        try:
            tls = tls_context(args.tls_cert, args.tls_key)
        except (OSError, ssl.SSLError) as e:
            print(f"demo_board: cannot load the TLS certificate: {e}", file=sys.stderr)
            return 2

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        server = start(data, args.port, args.delay_ms, args.verbose, tls, misbehaviour)
    except OSError as e:
        print(f"demo_board: cannot listen on 127.0.0.1:{args.port}: {e}", file=sys.stderr)
        return 1
    if args.print_port or args.port == 0:
        print(server.port, flush=True)
    scheme = "https" if tls is not None else "http"
    print(f"demo_board: friends board {scheme}://127.0.0.1:{server.port}/friends/ , "
          f"exchange board {scheme}://127.0.0.1:{server.port}/exchange/", file=sys.stderr, flush=True)
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
