#include <sys/prctl.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "ui/FrmHarness.h"

using namespace karuvo;
using namespace karuvo::test;

namespace {

const QString kDemoBoardDir = QStringLiteral(KARUVO_DEMO_BOARD_DIR);

QStringList FileNames(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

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
    void retriesOnAMisbehavingBoard();

private:
    QProcess m_board;
    QByteArray m_baseUrl;
};

void DemoBoardRunTest::initTestCase() {
    // The board dies with this program however it ends; no wrapper process stands between, so a kill reaches it.
    m_board.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_board.start(QStringLiteral("python3"),
                  {kDemoBoardDir + QStringLiteral("/demo_board.py"), QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--delay-ms"), QStringLiteral("5")});
    QVERIFY(m_board.waitForStarted(10000));
    QByteArray port;
    for (int i = 0; i < 100 && !port.endsWith('\n'); ++i) {
        m_board.waitForReadyRead(100);
        port += m_board.readAllStandardOutput();
    }
    QVERIFY2(port.trimmed().toInt() > 0, port.constData());
    m_baseUrl = "http://127.0.0.1:" + port.trimmed() + "/";
}

void DemoBoardRunTest::cleanupTestCase() {
    m_board.terminate();
    if (!m_board.waitForFinished(10000)) {
        m_board.kill();
        m_board.waitForFinished(5000);
    }
}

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
        const QString base =
            QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_running_") + QGuiApplication::platformName();
        QVERIFY(f.grab().toImage().save(base + QStringLiteral(".png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QCOMPARE(QProcess::execute(QStringLiteral("import"),
                                       {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                        QStringLiteral("265x197+0+0"), QStringLiteral("+repage"),
                                        base + QStringLiteral("_screen.png")}),
                     0);
        }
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

// A board that answers some requests with 503 or 429 and Retry-After: the status line counts each wait down (a
// screenshot shows one), and the run still writes exactly the file of a well-behaved board.
void DemoBoardRunTest::retriesOnAMisbehavingBoard() {
    QProcess board;
    board.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(QStringLiteral("python3"),
                {kDemoBoardDir + QStringLiteral("/demo_board.py"), QStringLiteral("--port"), QStringLiteral("0"),
                 QStringLiteral("--misbehave"), QStringLiteral("0.1"), QStringLiteral("--misbehave-seed"),
                 QStringLiteral("3"), QStringLiteral("--misbehave-kinds"), QStringLiteral("503,429"),
                 QStringLiteral("--retry-after"), QStringLiteral("3")});
    QVERIFY(board.waitForStarted(10000));
    QByteArray port;
    for (int i = 0; i < 100 && !port.endsWith('\n'); ++i) {
        board.waitForReadyRead(100);
        port += board.readAllStandardOutput();
    }
    QVERIFY2(port.trimmed().toInt() > 0, port.constData());
    const QByteArray baseUrl = "http://127.0.0.1:" + port.trimmed() + "/";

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
        const QString base =
            QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_retry_wait_") + QGuiApplication::platformName();
        QVERIFY(f.grab().toImage().save(base + QStringLiteral(".png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QCOMPARE(QProcess::execute(QStringLiteral("import"),
                                       {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                        QStringLiteral("265x197+0+0"), QStringLiteral("+repage"),
                                        base + QStringLiteral("_screen.png")}),
                     0);
        }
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

    board.terminate();
    if (!board.waitForFinished(10000)) {
        board.kill();
        board.waitForFinished(5000);
    }
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DemoBoardRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DemoBoardRun_test.moc"
