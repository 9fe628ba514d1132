#!/usr/bin/env python3
"""Builds each fuzzer's seed inputs in fuzz/corpus/NAME/ out of the pages in tests/data/boards and a few inputs
written here. Run it again after changing those pages; the output is deterministic."""
import hashlib
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
BOARDS = ROOT / "tests" / "data" / "boards"
OUT = ROOT / "fuzz" / "corpus"
PAGE_BREAK = b"\n@@NEXT-PAGE@@\n"


def fixture(rel):
    return (BOARDS / rel).read_bytes()


FRIENDS = [fixture(f"friends/page{n}.html") for n in (1, 2, 3) if (BOARDS / f"friends/page{n}.html").exists()]
EXCHANGE = [fixture("exchange/p1c0s0a0a0i0.html"), fixture("exchange/p2c0s0a0a0i0.html")]


def lines_of(pages, limit):
    """The distinct non-empty lines of the pages, at most limit of them, longest first."""
    seen = []
    for page in pages:
        for line in page.splitlines():
            if line.strip() and line not in seen:
                seen.append(line)
    seen.sort(key=lambda l: (-len(l), l))
    return seen[:limit]


def piece(b, mod=256):
    assert len(b) < mod
    return bytes([len(b)]) + b


SJIS = "東京都 ーあ<b>ア</b>".encode("cp932")
HAND = [b"", b"<b>bold</b>", b"a<br>b", b"a < b > c", b"x<y", b"a>b", b"<>", b"<a><b>", b"x<a<b>y", SJIS,
        b"\x81[\x5b]", b"a\x00<b>c", "あ>".encode(), b"\xe3\x81\x82<i>x</i>"]
LINES = lines_of(FRIENDS + EXCHANGE, 24)


def seeds():
    text = HAND + LINES
    yield "fuzz_strip_tags", text
    yield "fuzz_trim", text + [b"  a b  ", b"\t\r\n", b"\x81\x40x\x81\x40", b"\x00 a \x00", b"\x20\x21\x1f"]
    yield "fuzz_decode_entities", [piece(b"&lt;") + piece(b"<") + t for t in text[:12]] + [
        piece(b"") + piece(b"x") + b"&lt;b&gt;", piece(b"ab") + piece(b"") + b"aab\x81ab", b"\x04&lt;\x01<&lt;&lt;gt;"]
    yield "fuzz_split_by_delimiter", [piece(b"<br />") + t for t in text[:12]] + [
        piece(b" ") + b"a b c", piece(b" ") + b" a  b ", piece(b"<br />") + b"<br /><br />a<br />",
        piece(b"") + b"abc", piece(b"]") + SJIS]
    yield "fuzz_substring", [b"\x80" + struct.pack("<qq", s, c) + b"abcdef" for s, c in
                             ((3, 2), (5, 10), (7, 1), (2, 0), (2, -3), (0, 2), (-3, 4), (-10, 100))] + [
        b"\x00" + struct.pack("<qq", -(2**63), 2**63 - 1) + b"abc", b"\x00" + struct.pack("<qq", 2**62, 2) + b"x"]
    yield "fuzz_pos", [piece(b"b") + b"abc", piece(b"") + b"abc", piece(b"[") + "ー[x]".encode("cp932"),
                       piece(b">") + "あ>".encode(), piece(b"woman") + LINES[0], piece(b"\"") + b"a\x81\"b\"",
                       piece(b"ab") + b"\x81\x81ab"]
    ints = [b"42", b" 42", b"42 ", b"-7", b"", b"2147483648", b"-2147483648", b"$1F", b"0x1f", b"X7fffffff",
            b"+", b"-$", b"012", b"1,234", b"0x", b"  -0X80000000"]
    yield "fuzz_str_to_int", [b"\x05\x00\x00\x00" + i for i in ints]
    yield "fuzz_http_encode", [b"a b", b"/", b"&", b"+", b"~", "東京".encode(), "北海道".encode(), b"*@._-$!'()",
                               b"a\x00b", bytes(range(256))]
    utf8 = [t for t in text] + ["😀 emoji".encode(), b"\xe3", b"\xffA", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                                b"\xc0\xaf", "～－￥".encode(), bytes(range(256))]
    yield "fuzz_utf8_to_ansi", utf8
    yield "fuzz_ansi_to_utf8", [t.decode("utf-8", "replace").encode("cp932", "replace") for t in LINES[:10]] + [
        SJIS, b"\x81", b"\x81\x20", b"\x87\x90\x81\xe0", b"\xa0\xfd\xfe\xff", bytes(range(256))]
    yield "fuzz_regexp", [bytes([sel]) + t for sel in (0, 1) for t in (b"No.12ab345", b"abc", b"x<a<b>y", SJIS)] + [
        b"\x01" + LINES[0], b"\x00" + LINES[1], b"\x07<b>\x81<c>", b"\x00\x81" + b"12"]
    yield "fuzz_cut_page_lines", [b"a\r\nb\rc\nd", b"a\n\nb\n", b"a\n\rb", b"a\x00b", b"", b"\r\n\r\n", FRIENDS[0]]
    friends = PAGE_BREAK.join(FRIENDS)
    yield "fuzz_friends_board", [b"\x00" + friends, b"\x0d" + friends, b"\x00" + FRIENDS[0]]
    exchange = PAGE_BREAK.join(EXCHANGE)
    yield "fuzz_exchange_board", [b"\x00" + exchange, b"\x0d" + exchange, b"\x00" + EXCHANGE[0]]
    ini = [b"[Config]\nItemSite=1\nItemKen=13\nImgDir=/home/u/pics/\nSaveImg=1\n",
           b"; c\r\n[config]\r\n ItemKen = 0x0D \r\n\r\n[Boards]\r\nFriendsBoardBaseUrl=http://127.0.0.1:8930/f/\r\n",
           b"\xef\xbb\xbf[Boards]\nExchangeBoardBaseUrl=http://[::1]:8/x/\n[Config]\nImgDir=\" /a/ \"",
           b"[Config", b"", b"[Config]\nImgDir=a=b\n[Config]\nImgDir=2\n"]
    values = [b"/home/u/[a]=b/", b"  /lead/", b"\"q\"", b"x\ny", b"http://127.0.0.1:1/f/", b""]
    yield "fuzz_settings_file", [piece(v, 64) + bytes([i * 5]) + ini[i % len(ini)] for i, v in enumerate(values)] + [
        piece(values[0], 64) + b"\x04" + i for i in ini]
    fields = [b"1", b"id", "東京".encode("cp932"), b"a\"b", b"", b"x,y", b"line\r\nbreak", b"\"\""]
    yield "fuzz_csv_row", [b"".join(piece(f) for f in fields[:7]) + fields[7], b"\x01\"" * 7 + b"\"",
                           b"".join(piece(f) for f in fields[:7])]
    header = '"No.","LINEID","地域","名前","性別","年代","コメント","更新日"\r\n'.encode("cp932")
    row = b'"1","id","' + "東京".encode("cp932") + b'","a""b","","","x,y","line\r\nbreak"\r\n'
    dated = b'"","id","","","","","","2024/06/30 23:42"\r\n'
    yield "fuzz_id_list_reader", [header + row + dated, header + row + row[:12], header, header[:9], b"",
                                  header.decode("cp932").encode("utf-8") + row, header + row.replace(b"\r\n", b"\n"),
                                  header + b'"1","2"\r\n']


def main():
    total = 0
    for target, inputs in seeds():
        folder = OUT / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for data in inputs:
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
            total += len(data)
    print(f"{total} bytes of seeds")


if __name__ == "__main__":
    main()
