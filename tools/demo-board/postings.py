"""Postings of the two demo boards: loading and checking postings.json, generating large boards, icon pictures.

Shared by the server (demo_board.py) and by the expected-output writer (expected.py); holds no markup.
"""

import datetime
import json
import random
import struct
import zlib

PREFECTURES = [
    "北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県",
    "茨城県", "栃木県", "群馬県", "埼玉県", "千葉県", "東京都", "神奈川県",
    "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県", "岐阜県",
    "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県",
    "奈良県", "和歌山県", "鳥取県", "島根県", "岡山県", "広島県", "山口県",
    "徳島県", "香川県", "愛媛県", "高知県", "福岡県", "佐賀県", "長崎県",
    "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県",
]

SEXES = ("女性", "男性")
FRIENDS_PER_PAGE = 5
EXCHANGE_PER_PAGE = 10

# Bytes the markup uses; in a text they would change how a page reads.
_MARKUP_CHARS = set("<>&\r\n\t")


class PostingsError(ValueError):
    pass


def friends_query(ken):
    """The friends board's search text for prefecture index ken (1..47): the name without 県/都/府."""
    name = PREFECTURES[ken - 1]
    return name if ken == 1 else name[:-1]


def _check_text(where, field, value, *, no_space=False, allow_empty=False):
    if not isinstance(value, str):
        raise PostingsError(f"{where}: {field} must be a text")
    if not value and not allow_empty:
        raise PostingsError(f"{where}: {field} is empty")
    if value != value.strip():
        raise PostingsError(f"{where}: {field} starts or ends with a space")
    bad = _MARKUP_CHARS.intersection(value)
    if bad or any(ord(c) < 0x20 for c in value):
        raise PostingsError(f"{where}: {field} holds a character the boards cannot show: {sorted(bad)!r}")
    if no_space and any(c.isspace() for c in value):
        raise PostingsError(f"{where}: {field} must not hold spaces")


def _check_common(where, p):
    if not isinstance(p.get("no"), int) or p["no"] < 1:
        raise PostingsError(f"{where}: no must be a positive integer")
    _check_text(where, "name", p.get("name"))
    if p.get("sex") not in SEXES:
        raise PostingsError(f"{where}: sex must be 女性 or 男性")
    _check_text(where, "age", p.get("age"), no_space=True)
    if "/" in p["age"]:
        raise PostingsError(f"{where}: age must not hold '/'")
    _check_text(where, "line_id", p.get("line_id"), no_space=True, allow_empty=True)
    if '"' in p["line_id"]:
        raise PostingsError(f"{where}: line_id must not hold a double quote")
    comment = p.get("comment")
    if not isinstance(comment, list) or len(comment) > 20:
        raise PostingsError(f"{where}: comment must be a list of at most 20 lines")
    for i, line in enumerate(comment):
        _check_text(where, f"comment line {i + 1}", line)
    _check_text(where, "updated", p.get("updated"))


def check_postings(data):
    """Raises PostingsError naming the first posting that the boards could not show as it stands."""
    if not isinstance(data, dict) or not isinstance(data.get("friends"), list) or not isinstance(
            data.get("exchange"), list):
        raise PostingsError('postings must be an object with the lists "friends" and "exchange"')
    for board in ("friends", "exchange"):
        seen = set()
        for i, p in enumerate(data[board]):
            where = f"{board}[{i}]"
            if not isinstance(p, dict):
                raise PostingsError(f"{where}: a posting must be an object")
            _check_common(where, p)
            if p["no"] in seen:
                raise PostingsError(f"{where}: number {p['no']} appears twice")
            seen.add(p["no"])
            if board == "friends":
                _check_text(where, "region", p.get("region"))
                if not isinstance(p.get("pickup", False), bool):
                    raise PostingsError(f"{where}: pickup must be true or false")
                if "<br />" in p["name"]:
                    raise PostingsError(f"{where}: name holds a line break tag")
            else:
                # The exchange board's name line is split at spaces and at "(".
                _check_text(where, "name", p["name"], no_space=True)
                if p["name"].count("(") > 1:
                    raise PostingsError(f"{where}: name holds more than one '('")
                if p.get("pref") not in PREFECTURES:
                    raise PostingsError(f"{where}: pref must be one of the 47 prefectures")
                if not isinstance(p.get("icon", False), bool):
                    raise PostingsError(f"{where}: icon must be true or false")
    return data


def load_postings(path):
    with open(path, encoding="utf-8") as f:
        return check_postings(json.load(f))


# Pools for generated boards. Every character here converts alike with Python's cp932 codec and glibc's CP932.
_WOMEN = ["ゆうこ", "さくら", "みき", "あやか", "なな", "りな", "まい", "ひな", "えり", "かな", "ちひろ", "あおい",
          "ゆい", "みさき", "はるか", "美咲", "陽菜", "結衣", "葵", "凛", "莉子", "ミホ", "アヤ", "ユキ", "モモ",
          "まゆ", "Yuki", "りさ", "ことね", "もえ"]
_MEN = ["たくや", "けんた", "しょう", "ゆうき", "だいき", "りょう", "翔太", "大輔", "拓海", "蓮", "悠真", "ケンジ",
        "タカシ", "ひろ", "まさ", "こうへい", "KENTA", "ゆうと", "はやと", "そうた", "こうき", "ジュン"]
_ODD_NAMES = ["さくら🌸", "ゆい😊", "蓮🔥", "あや\"ちゃん\"", "まい,まい", "ゆう(仮)", "はな♪", "★みく★"]
_AGES = ["10代", "20代", "20代", "20代", "30代", "30代", "40代", "50代"]
_CITIES = {
    "北海道": ["札幌市", "旭川市", "函館市"], "東京都": ["新宿区", "渋谷区", "世田谷区", "八王子市"],
    "神奈川県": ["横浜市", "川崎市", "相模原市"], "大阪府": ["大阪市", "堺市"], "愛知県": ["名古屋市", "豊田市"],
    "福岡県": ["福岡市", "北九州市"], "京都府": ["京都市"], "埼玉県": ["さいたま市", "川口市"],
    "千葉県": ["千葉市", "船橋市"], "兵庫県": ["神戸市", "姫路市"], "宮城県": ["仙台市"], "広島県": ["広島市"],
}
_BUSY = ["東京都"] * 8 + ["神奈川県"] * 4 + ["大阪府"] * 4 + ["愛知県"] * 3 + ["福岡県"] * 3 + ["北海道"] * 3 + \
    ["埼玉県"] * 2 + ["千葉県"] * 2 + ["兵庫県"] * 2 + ["京都府"] * 2
_COMMENTS = [
    "気軽に話しかけてください！", "暇なときにLINEしましょう。", "同年代の友達を探しています。",
    "趣味はカフェ巡りと映画です。", "音楽が好きな人と話したいです♪", "夜勤なので夜中でも返信できます",
    "ゲーム友達募集中！スマブラやってます", "猫を飼っています🐱", "一緒に旅行の話をしましょう✈",
    "映画「君の名は。」が好きです", "\"普通\"の会話ができる人がいいな", "東京, 大阪あたりなら会えるかも",
    "返信遅めですが、よろしくお願いします。", "アニメとマンガが大好きです！", "筋トレ仲間を探してます💪",
    "料理が得意です。レシピ交換しませんか？", "ラーメン好きな人集まれ", "朝型なので朝のうちに連絡ください",
    "犬の散歩友達になってください", "韓国ドラマにはまってます", "サッカー観戦が趣味です⚽",
    "恋愛相談にのります", "仕事の愚痴を聞いてほしいです…", "英語の勉強仲間を探しています",
    "写真を撮るのが好きです📷", "ドライブに行ける人がいいです", "読書好き、おすすめ教えてください",
    "キャンプとか、アウトドアが好き", "釣りが趣味です🎣", "カラオケ行きましょう！", "ひまなので誰か話そう",
    "学生です。よろしく！", "社会人3年目です", "既読スルーしません", "絵を描くのが好きです✏",
    "パンケーキ食べに行きたい", "深夜ラジオ聴いてる人いますか？", "ディズニー好きな人いますか", "お菓子作りが好き",
    "長く続く友達がほしいです", "ID交換だけでもOKです", "通話できる人歓迎📞",
]
_ID_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789"


def _line_id(rng):
    head = rng.choice("abcdefghijklmnopqrstuvwxyz")
    body = "".join(rng.choices(_ID_CHARS, k=rng.randint(3, 10)))
    sep = rng.choice(["", "", "_", ".", "-"])
    tail = str(rng.randint(0, 999)) if rng.random() < 0.5 else ""
    return head + body + sep + tail


def _comment(rng):
    return rng.sample(_COMMENTS, rng.choice([1, 1, 1, 2, 2, 3]))


def _posting(rng, no, stamp, board):
    sex = rng.choice(SEXES)
    r = rng.random()
    if r < 0.06:
        name = rng.choice(_ODD_NAMES)
    else:
        name = rng.choice(_WOMEN if sex == "女性" else _MEN)
    pref = rng.choice(_BUSY) if rng.random() < 0.7 else rng.choice(PREFECTURES)
    p = {
        "no": no,
        "name": name,
        "sex": sex,
        "age": rng.choice(_AGES),
        "line_id": _line_id(rng) if rng.random() < 0.97 else "",
        "comment": _comment(rng) if rng.random() < 0.97 else [],
        "updated": "{:04d}/{:02d}/{:02d} {:02d}:{:02d}".format(*stamp),
    }
    if board == "friends":
        cities = _CITIES.get(pref)
        if cities and rng.random() < 0.5:
            joiner = " / " if rng.random() < 0.2 else " "
            p["region"] = pref + joiner + rng.choice(cities)
        else:
            p["region"] = pref
        p["pickup"] = rng.random() < 0.15
    else:
        p["pref"] = pref
        p["icon"] = rng.random() < 0.75
    return p


def _stamps(rng, count):
    """Update times going back from one fixed moment, newest first."""
    moment = datetime.datetime(2024, 6, 30, 23, 59)
    for _ in range(count):
        moment -= datetime.timedelta(minutes=rng.randint(1, 47))
        yield (moment.year, moment.month, moment.day, moment.hour, moment.minute)


def _numbers(rng, count, start):
    no = start + 4 * count
    for _ in range(count):
        no -= rng.randint(1, 4)
        yield no


def generate(friends_count, exchange_count, seed=1):
    """A board of invented postings; the same arguments always give the same postings."""
    rng = random.Random(seed)
    friends = [
        _posting(rng, no, stamp, "friends")
        for no, stamp in zip(_numbers(rng, friends_count, 20000), _stamps(rng, friends_count))
    ]
    exchange = [
        _posting(rng, no, stamp, "exchange")
        for no, stamp in zip(_numbers(rng, exchange_count, 500000), _stamps(rng, exchange_count))
    ]
    # The pools hold only texts the boards can show; the tests check generated boards.
    return {"friends": friends, "exchange": exchange}


def generate_large(pages, seed=1):
    """pages list pages on each board: five postings a page on the friends board, ten on the exchange board."""
    return generate(pages * FRIENDS_PER_PAGE, pages * EXCHANGE_PER_PAGE, seed)


# What each later day does to a board: new postings at the top, older ones bumped up with a new update time, a few
# removed from its lower half.
DAY_NEW = {"friends": 10, "exchange": 20}
DAY_BUMPED = 5
DAY_REMOVED = 3


def on_day(data, day, seed=1):
    """The boards of data `day` days later; day 1 is data as it is. Each later day adds DAY_NEW new postings at the
    top of each board, with numbers above every earlier one, moves DAY_BUMPED postings from the lower half up right
    below them with a new update time (number and LINE ID kept), and removes DAY_REMOVED postings from the lower half. The
    same arguments always give the same boards; data is not changed."""
    if day < 1:
        raise ValueError("day must be 1 or more")
    boards = {name: [dict(p) for p in data[name]] for name in ("friends", "exchange")}
    next_no = max((p["no"] for name in boards for p in boards[name]), default=0) + 1
    for d in range(2, day + 1):
        rng = random.Random(f"{seed}/{d}")
        for name in ("friends", "exchange"):
            board = boards[name]
            for _ in range(min(DAY_REMOVED, len(board) // 4)):
                del board[rng.randrange(len(board) // 2, len(board))]
            moved = [board.pop(rng.randrange(len(board) // 2, len(board)))
                     for _ in range(min(DAY_BUMPED, len(board) // 4))]
            fresh = []
            for _ in range(DAY_NEW[name]):
                fresh.append(_posting(rng, next_no, (2024, 1, 1, 0, 0), name))
                next_no += rng.randint(1, 4)
            top = fresh + moved
            moment = datetime.datetime(2024, 6, 30, 23, 59) + datetime.timedelta(days=d - 1)
            for p in top:
                p["updated"] = moment.strftime("%Y/%m/%d %H:%M")
                moment -= datetime.timedelta(minutes=rng.randint(1, 20))
            boards[name] = top + board
    return boards


def friends_postings(data, ken):
    """The friends board's postings for prefecture index ken, 0 for all, in board order."""
    if ken == 0:
        return list(data["friends"])
    query = friends_query(ken)
    return [p for p in data["friends"] if query in p["region"]]


def exchange_postings(data, ken):
    if ken == 0:
        return list(data["exchange"])
    pref = PREFECTURES[ken - 1]
    return [p for p in data["exchange"] if p["pref"] == pref]


def _segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.bits += 1
            if self.bits == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0x00)
                self.acc = 0
                self.bits = 0

    def finish(self):
        if self.bits:
            self.put((1 << (8 - self.bits)) - 1, 8 - self.bits)
        return bytes(self.out)


def icon_jpeg(no):
    """A small baseline JPEG of one flat colour (16x16, YCbCr), told apart by number through its colour and a
    comment segment."""
    text = str(no)
    crc = zlib.crc32(text.encode("utf-8"))
    ycc = [60 + crc % 140, 64 + (crc >> 8) % 128, 64 + (crc >> 16) % 128]

    # DC categories 0..11 all get four-bit codes; the AC table holds only end-of-block, a one-bit code.
    dc_table = bytes([0] * 3 + [12] + [0] * 12) + bytes(range(12))
    ac_table = bytes([1] + [0] * 15) + bytes([0x00])
    header = b"\xFF\xD8"
    header += _segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    header += _segment(0xFE, ("Karuvo demo board icon " + text).encode("utf-8"))
    header += _segment(0xDB, b"\x00" + bytes([8] * 64))
    header += _segment(0xC0, struct.pack(">BHHB", 8, 16, 16, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")
    header += _segment(0xC4, b"\x00" + dc_table)
    header += _segment(0xC4, b"\x10" + ac_table)
    header += _segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00")

    bits = _BitWriter()
    previous = [0, 0, 0]
    for _ in range(4):  # 2x2 blocks of 8x8, each component sampled 1x1, interleaved block by block
        for c in range(3):
            dc = (8 * (ycc[c] - 128)) // 8  # quantised by 8
            diff = dc - previous[c]
            previous[c] = dc
            size = abs(diff).bit_length()
            bits.put(size, 4)
            if size:
                bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
            bits.put(0, 1)
    return header + bits.finish() + b"\xFF\xD9"
