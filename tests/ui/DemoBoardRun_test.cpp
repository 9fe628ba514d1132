#include <sys/prctl.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>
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

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DemoBoardRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DemoBoardRun_test.moc"
