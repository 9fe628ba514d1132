#include <sys/prctl.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "library/Library.h"
#include "ui/FrmHarness.h"
#include "ui/PostingsModel.h"
#include "ui/TFrmPostings.h"

using namespace karuvo;
using namespace karuvo::test;

namespace {

const QString kDemoBoardDir = QStringLiteral(KARUVO_DEMO_BOARD_DIR);

QStringList FileNames(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

// Starts the demo board with extra arguments on a free port; its base address ("http://127.0.0.1:PORT/"), or empty.
QByteArray StartBoard(QProcess& board, const QStringList& extra) {
    // The board dies with this program however it ends; no wrapper process stands between, so a kill reaches it.
    board.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(QStringLiteral("python3"), QStringList{kDemoBoardDir + QStringLiteral("/demo_board.py"),
                                                       QStringLiteral("--port"), QStringLiteral("0")} +
                                               extra);
    if (!board.waitForStarted(10000)) return {};
    QByteArray port;
    for (int i = 0; i < 100 && !port.endsWith('\n'); ++i) {
        board.waitForReadyRead(100);
        port += board.readAllStandardOutput();
    }
    if (port.trimmed().toInt() <= 0) return {};
    return "http://127.0.0.1:" + port.trimmed() + "/";
}

void StopBoard(QProcess& board) {
    board.terminate();
    if (!board.waitForFinished(10000)) {
        board.kill();
        board.waitForFinished(5000);
    }
}

// Saves the window as karuvo_<name>_<platform>.png in the test output folder and, on a real X screen, the screen's
// corner that shows it beside that (_screen.png).
void SaveShots(QWidget& window, const QString& name) {
    const QString base =
        QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_") + name + QLatin1Char('_') + QGuiApplication::platformName();
    QVERIFY(window.grab().toImage().save(base + QStringLiteral(".png")));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QCOMPARE(QProcess::execute(
                     QStringLiteral("import"),
                     {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                      QStringLiteral("265x197+0+0"), QStringLiteral("+repage"), base + QStringLiteral("_screen.png")}),
                 0);
    }
}

}  // namespace

// Whole runs of the window against the demo boards, checked against the file the boards say a run must write,
// with a screenshot of the window in the middle of a run (a real X screen when run under Xvfb).
class DemoBoardRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runMatchesBoard_data();
    void runMatchesBoard();
    void dayTwoAddsTheNewPostings();
    void retriesOnAMisbehavingBoard();
    void postingsAppearInTheListDuringARun();

private:
    QProcess m_board;
    QByteArray m_baseUrl;
};

void DemoBoardRunTest::initTestCase() {
    m_baseUrl = StartBoard(m_board, {QStringLiteral("--delay-ms"), QStringLiteral("5")});
    QVERIFY(!m_baseUrl.isEmpty());
}

void DemoBoardRunTest::cleanupTestCase() { StopBoard(m_board); }

void DemoBoardRunTest::runMatchesBoard_data() {
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("ken");
    QTest::addColumn<bool>("icons");
    QTest::addColumn<int>("shotRow");  // 0: no screenshot

    QTest::newRow("exchange board, 東京都, icons") << 1 << 13 << true << 12;
    QTest::newRow("exchange board, all") << 1 << 0 << false << 0;
    QTest::newRow("friends board, all") << 0 << 0 << false << 0;
    QTest::newRow("friends board, 東京都") << 0 << 13 << false << 0;
}

void DemoBoardRunTest::runMatchesBoard() {
    QFETCH(int, site);
    QFETCH(int, ken);
    QFETCH(bool, icons);
    QFETCH(int, shotRow);

    QTemporaryDir dir;
    const QString iconDir = dir.filePath(QStringLiteral("アイコン"));
    QVERIFY(QDir().mkpath(iconDir));
    {
        QFile ini(dir.filePath(QStringLiteral("line_csv.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Config]\nItemSite=" + QByteArray::number(site) + "\nItemKen=" + QByteArray::number(ken) +
                  "\nSaveImg=" + (icons ? "1" : "0") + "\nImgDir=" + QFile::encodeName(iconDir) + "/\n[Boards]\n" +
                  "FriendsBoardBaseUrl=" + m_baseUrl + "friends/\nExchangeBoardBaseUrl=" + m_baseUrl + "exchange/\n");
    }
    ScriptedDialogs dialogs;
    HarnessFrm f(dialogs, QFile::encodeName(dir.filePath(QStringLiteral("line_csv.ini"))).toStdString());
    f.show();
    QCoreApplication::processEvents();
    QCOMPARE(f.cmbKen->currentIndex(), ken);

    const QString out = dir.filePath(QStringLiteral("ids.csv"));
    dialogs.saveAnswers.push_back(out);
    dialogs.answers.push_back(DialogResult::No);
    f.onRow = [&](int row) {
        if (row != shotRow) return;
        QCoreApplication::processEvents();  // the progress bar's repaint is queued
        SaveShots(f, QStringLiteral("running"));
    };

    f.btnAction->click();

    QCOMPARE(dialogs.Messages().size(), std::size_t{1});
    QCOMPARE(dialogs.Messages()[0].text,
             QStringLiteral("情報の取得処理が完了しました。\n保存したファイルを開きますか？"));
    QVERIFY(shotRow == 0 || f.rows >= shotRow);

    const QString expected = dir.filePath(QStringLiteral("expected.csv"));
    const QString expectedIcons = dir.filePath(QStringLiteral("expected-icons"));
    QStringList args = {kDemoBoardDir + QStringLiteral("/expected.py"),
                        QStringLiteral("--site"),
                        QString::number(site),
                        QStringLiteral("--ken"),
                        QString::number(ken),
                        QStringLiteral("--out"),
                        expected};
    if (icons) {
        QVERIFY(QDir().mkpath(expectedIcons));
        args << QStringLiteral("--icons-dir") << expectedIcons;
    }
    QCOMPARE(QProcess::execute(QStringLiteral("python3"), args), 0);
    const QByteArray written = ReadAll(out);
    QVERIFY(CsvLinesOf(written).size() > 1);
    QCOMPARE(written, ReadAll(expected));

    const QStringList saved = FileNames(iconDir);
    QCOMPARE(saved, icons ? FileNames(expectedIcons) : QStringList());
    if (icons) QVERIFY(!saved.isEmpty());
    for (const QString& name : saved) QCOMPARE(ReadAll(iconDir + "/" + name), ReadAll(expectedIcons + "/" + name));
}

// 既存のリストに追加 against the exchange board a day later: the list grows by the day's new postings, and the end
// of the run says so (a screenshot of the window at that moment).
void DemoBoardRunTest::dayTwoAddsTheNewPostings() {
    QProcess dayTwo;
    const QByteArray dayTwoUrl = StartBoard(dayTwo, {QStringLiteral("--day"), QStringLiteral("2")});
    QVERIFY(!dayTwoUrl.isEmpty());
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("ids.csv"));
    const auto run = [&](const QByteArray& baseUrl, QString& status) {
        QFile ini(dir.filePath(QStringLiteral("line_csv.ini")));
        if (!ini.open(QIODevice::WriteOnly)) return QStringLiteral("(no settings file)");
        ini.write("[Config]\nItemSite=1\nItemKen=0\nAppend=1\n[Boards]\nExchangeBoardBaseUrl=" + baseUrl +
                  "exchange/\n");
        ini.close();
        ScriptedDialogs dialogs;
        HarnessFrm f(dialogs, QFile::encodeName(ini.fileName()).toStdString());
        f.show();
        QCoreApplication::processEvents();
        f.onRow = [&](int) { status = f.lblStatus->text(); };
        dialogs.onMessage = [&](const DialogCall&) {
            const QString shot = QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_day_two_") +
                                 QGuiApplication::platformName() + QStringLiteral(".png");
            f.grab().toImage().save(shot);
        };
        dialogs.saveAnswers.push_back(out);
        dialogs.answers.push_back(DialogResult::No);
        f.btnAction->click();
        QStringList texts;
        for (const auto& message : dialogs.Messages()) texts << message.text;
        return texts.join(QLatin1Char('|'));
    };
    QString status;
    QCOMPARE(run(m_baseUrl, status), QStringLiteral("情報の取得処理が完了しました。240 件の新しい投稿を追加しました。"
                                                    "\n保存したファイルを開きますか？"));
    const QByteArray dayOne = ReadAll(out);
    // A row a crash broke off is cut before the run, and the window says so first.
    {
        QFile list(out);
        QVERIFY(list.open(QIODevice::Append));
        list.write("\"99999\",\"tor");
    }
    QCOMPARE(run(dayTwoUrl, status),
             out + QStringLiteral(" の最後の行は書きかけだったため、12 バイトを切り取りました。|"
                                  "情報の取得処理が完了しました。20 件の新しい投稿を追加しました。"
                                  "\n保存したファイルを開きますか？"));
    QCOMPARE(status, QStringLiteral("情報取得 （50/260）件 取得中... 新規 20 件"));
    const QByteArray grown = ReadAll(out);
    QVERIFY(grown.startsWith(dayOne));
    QCOMPARE(CsvLinesOf(grown).size(), CsvLinesOf(dayOne).size() + 20);
    StopBoard(dayTwo);
}

// A board that answers some requests with 503 or 429 and Retry-After: the status line counts each wait down (a
// screenshot shows one), and the run still writes exactly the file of a well-behaved board.
void DemoBoardRunTest::retriesOnAMisbehavingBoard() {
    QProcess board;
    const QByteArray baseUrl =
        StartBoard(board, {QStringLiteral("--misbehave"), QStringLiteral("0.1"), QStringLiteral("--misbehave-seed"),
                           QStringLiteral("3"), QStringLiteral("--misbehave-kinds"), QStringLiteral("503,429"),
                           QStringLiteral("--retry-after"), QStringLiteral("3")});
    QVERIFY(!baseUrl.isEmpty());

    QTemporaryDir dir;
    {
        QFile ini(dir.filePath(QStringLiteral("line_csv.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Boards]\nFriendsBoardBaseUrl=" + baseUrl + "friends/\nRetryCount=2\n");
    }
    ScriptedDialogs dialogs;
    HarnessFrm f(dialogs, QFile::encodeName(dir.filePath(QStringLiteral("line_csv.ini"))).toStdString());
    f.show();
    QCoreApplication::processEvents();
    const QString out = dir.filePath(QStringLiteral("ids.csv"));
    dialogs.saveAnswers.push_back(out);
    dialogs.answers.push_back(DialogResult::No);

    QStringList waits;
    bool shot = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = StatusText(f);
        if (!text.startsWith(QStringLiteral("再試行まで ")) || waits.contains(text)) return;
        waits << text;
        // One second into a wait: the countdown has moved.
        if (shot || !text.startsWith(QStringLiteral("再試行まで 2 秒"))) return;
        shot = true;
        SaveShots(f, QStringLiteral("retry_wait"));
    });
    watch.start(20);

    f.btnAction->click();
    watch.stop();

    QCOMPARE(dialogs.Messages().size(), std::size_t{1});
    QCOMPARE(dialogs.Messages()[0].text,
             QStringLiteral("情報の取得処理が完了しました。\n保存したファイルを開きますか？"));
    QVERIFY2(shot, qPrintable(waits.join(QLatin1Char('|'))));
    for (const QString& wait : waits) {
        QVERIFY2(QRegularExpression(QStringLiteral("^再試行まで [1-3] 秒 \\(1/2\\): HTTP/1\\.1 "
                                                   "(503 Service Unavailable|429 Too Many Requests)$"))
                     .match(wait)
                     .hasMatch(),
                 qPrintable(wait));
    }
    const QString expected = dir.filePath(QStringLiteral("expected.csv"));
    QCOMPARE(QProcess::execute(QStringLiteral("python3"),
                               {kDemoBoardDir + QStringLiteral("/expected.py"), QStringLiteral("--site"),
                                QStringLiteral("0"), QStringLiteral("--out"), expected}),
             0);
    QCOMPARE(ReadAll(out), ReadAll(expected));
    StopBoard(board);
}

// The window of postings open while the main window runs on a slow exchange board: rows arrive before the run ends,
// the selection stays on its posting, and at the end every posting is there with its icon (a screenshot of the
// window, emoji and icons included).
void DemoBoardRunTest::postingsAppearInTheListDuringARun() {
    QProcess board;
    const QByteArray baseUrl = StartBoard(board, {QStringLiteral("--delay-ms"), QStringLiteral("10")});
    QVERIFY(!baseUrl.isEmpty());
    QTemporaryDir dir;
    const QString iconDir = dir.filePath(QStringLiteral("icons"));
    QVERIFY(QDir().mkpath(iconDir));
    {
        QFile ini(dir.filePath(QStringLiteral("line_csv.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Config]\nItemSite=1\nSaveImg=1\nImgDir=" + QFile::encodeName(iconDir) +
                  "/\n[Boards]\nExchangeBoardBaseUrl=" + baseUrl + "exchange/\n[Library]\nPath=lib.sqlite3\n" +
                  "[Postings]\nWidth=1180\nHeight=640\n");
    }
    { const Library made(QFile::encodeName(dir.filePath(QStringLiteral("lib.sqlite3"))).toStdString()); }
    ScriptedDialogs dialogs;
    HarnessFrm f(dialogs, QFile::encodeName(dir.filePath(QStringLiteral("line_csv.ini"))).toStdString());
    f.show();
    QCoreApplication::processEvents();
    f.btnList->click();
    TFrmPostings* list = f.Postings();
    QVERIFY(list != nullptr);
    QCOMPARE(list->Model().rowCount(), 0);

    dialogs.saveAnswers.push_back(dir.filePath(QStringLiteral("ids.csv")));
    dialogs.answers.push_back(DialogResult::No);
    int seenDuringRun = 0;
    std::int64_t selected = 0;
    f.onRow = [&](int) {
        const int rows = list->Model().rowCount();
        if (rows == 0 || seenDuringRun > 0) return;
        seenDuringRun = rows;
        // The first posting shown is selected; it stays selected while more arrive above it.
        list->tblPostings->selectRow(rows - 1);
        selected = list->Model().RowAt(rows - 1)->id;
    };
    f.btnAction->click();
    QCOMPARE(dialogs.Messages().size(), std::size_t{1});
    QVERIFY2(seenDuringRun > 0 && seenDuringRun < 240, qPrintable(QString::number(seenDuringRun)));
    QTRY_COMPARE_WITH_TIMEOUT(list->lblCount->text(), QStringLiteral("240 件中 240 件を表示"), 5000);
    const QModelIndexList still = list->tblPostings->selectionModel()->selectedRows();
    QCOMPARE(still.size(), 1);
    QCOMPARE(list->Model().RowAt(still.front().row())->id, selected);
    int withIcon = 0;
    for (int row = 0; row < list->Model().rowCount(); ++row)
        withIcon += list->Model().RowAt(row)->iconFile.empty() ? 0 : 1;
    QVERIFY(withIcon > 0);

    // For the picture: 女性 in 東京都, the first row current, with its QR code beside the table.
    list->cmbSex->setCurrentIndex(list->cmbSex->findText(QStringLiteral("女性")));
    list->txtRegion->setText(QStringLiteral("東京"));
    list->ApplyFilters();
    for (int row = 0; row < list->Model().rowCount(); ++row) {
        QCOMPARE(list->Model().RowAt(row)->text.Region, std::string("東京都"));
        QCOMPARE(list->Model().RowAt(row)->text.Sex, std::string("女性"));
    }
    QVERIFY(list->Model().rowCount() > 0);
    QTRY_COMPARE(list->lblCount->text(), QStringLiteral("240 件中 %1 件を表示").arg(list->Model().rowCount()));
    list->tblPostings->selectRow(0);
    QCoreApplication::processEvents();
    const QString shot = QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_postings_") + QGuiApplication::platformName() +
                         QStringLiteral(".png");
    QVERIFY(list->grab().toImage().save(shot));
    list->close();
    StopBoard(board);
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DemoBoardRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DemoBoardRun_test.moc"
