/*
 * Runs ParseWindowArguments over a table of command lines and checks the action, the list flag and
 * the error text. Each row of parse_data holds the arguments without the program's name and what
 * should come of them; parse builds an argv from the row and compares. Which results are compared
 * depends on the action: the error for a refusal, the list flag otherwise.
 */
#include "app/WindowArguments.h"

#include <QTest>
#include <string>
#include <vector>

using namespace karuvo;

// Lets the test table store the enum in a QVariant. It has to stand outside any namespace and
// before the first use of the type as a column.
Q_DECLARE_METATYPE(WindowArguments::Action)

class WindowArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void WindowArgumentsTest::parse_data() {
    using Action = WindowArguments::Action;
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Action>("action");
    // Not compared in rows that expect a refusal; the false there only fills the column.
    QTest::addColumn<bool>("list");
    // For a refusal: a part of the message, the argument it names.
    QTest::addColumn<QString>("named");

    QTest::newRow("nothing: the main window") << QStringList{} << Action::Run << false << "";
    QTest::newRow("--list") << QStringList{"--list"} << Action::Run << true << "";
    QTest::newRow("--help") << QStringList{"--help"} << Action::Help << false << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::Help << false << "";
    // Asking for help does not clear the list flag, so it is still expected to be true.
    QTest::newRow("--help with --list") << QStringList{"--list", "--help"} << Action::Help << true << "";
    QTest::newRow("--version") << QStringList{"--version"} << Action::Version << false << "";
    QTest::newRow("--version wins over --help") << QStringList{"--help", "--version"} << Action::Version << false << "";
    // The values "offscreen" and "fusion" must be skipped with their options, while -reverse takes
    // none, so the --list after it still counts. One dash or two are both accepted.
    QTest::newRow("Qt's options with their values")
        << QStringList{"-platform", "offscreen", "--style", "fusion", "-reverse", "--list"} << Action::Run << true
        << "";
    QTest::newRow("Qt's options with =") << QStringList{"-style=fusion", "-qmljsdebugger=port:1234"} << Action::Run
                                         << false << "";
    QTest::newRow("xcb's options") << QStringList{"-display", ":1", "-name", "k", "-geometry", "10x10", "-nograb"}
                                   << Action::Run << false << "";
    QTest::newRow("a Qt option's value that looks like ours is its value")
        << QStringList{"-qwindowtitle", "--list"} << Action::Run << false << "";

    QTest::newRow("unknown long option") << QStringList{"--bogus"} << Action::Refuse << false << "--bogus";
    // One unknown option refuses the whole line, even with --help after it.
    QTest::newRow("unknown option among good ones")
        << QStringList{"--list", "--lsit", "--help"} << Action::Refuse << false << "--lsit";
    QTest::newRow("unknown short option") << QStringList{"-x"} << Action::Refuse << false << "-x";
    QTest::newRow("unknown option with a value")
        << QStringList{"--out=a.csv"} << Action::Refuse << false << "--out=a.csv";
    QTest::newRow("an argument that is no option") << QStringList{"a.csv"} << Action::Refuse << false << "a.csv";
    // After "--" even a known option is taken as a plain argument, and those are refused.
    QTest::newRow("anything after --") << QStringList{"--", "--list"} << Action::Refuse << false << "--list";
    // The message need only contain the flag's name, not the value given to it.
    QTest::newRow("a value for a flag") << QStringList{"--list=1"} << Action::Refuse << false << "--list";
    // The arguments end where the value should be, and the message names the option left waiting.
    QTest::newRow("a Qt option without its value")
        << QStringList{"-platform"} << Action::Refuse << false << "-platform";
}

void WindowArgumentsTest::parse() {
    QFETCH(QStringList, args);
    QFETCH(WindowArguments::Action, action);
    QFETCH(bool, list);
    QFETCH(QString, named);

    // The first entry stands for the program's name, as in a real argv.
    std::vector<std::string> storage{"karuvo"};
    for (const QString& arg : args) storage.push_back(arg.toStdString());
    std::vector<const char*> argv;
    // The pointers are taken only once storage is complete: a push_back that made it grow would
    // move the strings and leave earlier pointers dangling.
    for (const std::string& arg : storage) argv.push_back(arg.c_str());

    const WindowArguments parsed = ParseWindowArguments(static_cast<int>(argv.size()), argv.data());
    QCOMPARE(parsed.action, action);
    if (action == WindowArguments::Action::Refuse) {
        // Looks for the argument within the message, so its wording can change freely; the full
        // message is printed on failure.
        QVERIFY2(QString::fromStdString(parsed.error).contains(named), parsed.error.c_str());
    } else {
        QCOMPARE(parsed.list, list);
        QVERIFY(parsed.error.empty());
    }
}

// Makes no GUI application, so the rows that name a platform or a display need neither: their
// arguments reach only the parser.
QTEST_GUILESS_MAIN(WindowArgumentsTest)

#include "WindowArguments_test.moc"
