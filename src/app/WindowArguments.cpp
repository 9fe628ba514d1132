/*
 * Turns argv into a WindowArguments by way of a local QCommandLineParser. Qt's own options are
 * registered beside those of karuvo only so that the parser accepts them; their values are not
 * read here. Parse errors are handled first, then stray arguments, then the flags, so a refusal
 * returns with list still false.
 */
#include "app/WindowArguments.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace karuvo {

namespace {

// The options QGuiApplication, QApplication and the xcb platform take out of argv for themselves.
constexpr const char* kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry", "qwindowtitle",
    "title",    "qwindowicon",        "icon",          "session", "display",         "name",     "visual",
    "style",    "stylesheet",         "qmljsdebugger",
};
constexpr const char* kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "testability"};

// The argument as typed that QCommandLineParser reported as the unknown option name.
QString TypedOption(const QStringList& args, const QString& name) {
    // Starts at 1 to pass over the program name. For the name "foo", the argument "--foo=3" is
    // stripped to "foo=3", cut at "=" to "foo", and returned as typed.
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString bare = args[i];
        while (bare.startsWith(u'-')) bare.remove(0, 1);
        if (bare.section(u'=', 0, 0) == name) return args[i];
    }
    // With no match the bare name still gives the message something to show.
    return name;
}

}  // namespace

WindowArguments ParseWindowArguments(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // The parser takes the first entry as the program name, so an argc of 0 still needs one.
    if (args.isEmpty()) args << QStringLiteral("karuvo");

    QCommandLineParser parser;
    // As Qt itself reads them: -platform is one option, not -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({list, help, version});
    for (const char* name : kQtValueOptions) {
        // The value name makes the parser take a value: in "-platform xcb" it consumes "xcb",
        // which would otherwise count as a positional argument and be refused below.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    WindowArguments result;
    if (!parser.parse(args)) {
        result.action = WindowArguments::Action::Refuse;
        const QStringList unknown = parser.unknownOptionNames();
        // No unknown name means that parsing failed for another reason, such as "-platform" at the
        // end without its value; the parser's own text then explains it.
        result.error = unknown.isEmpty() ? parser.errorText().toStdString()
                                         : "不明なオプションです: " + TypedOption(args, unknown.first()).toStdString();
        return result;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        result.action = WindowArguments::Action::Refuse;
        result.error = "不明な引数です: " + extra.first().toStdString();
        return result;
    }
    result.list = parser.isSet(list);
    if (parser.isSet(version)) {
        result.action = WindowArguments::Action::Version;
    } else if (parser.isSet(help)) {
        result.action = WindowArguments::Action::Help;
    }
    return result;
}

// The exit codes in this text are those main returns, so a change to either must be made in both.
std::string WindowUsage() {
    return "使い方: karuvo [--list]\n"
           "       karuvo --help | --version\n"
           "\n"
           "  --list     投稿一覧のウィンドウを開く (ライブラリがまだなければメインウィンドウ);\n"
           "             起動中のコピーがあれば, そのコピーが投稿一覧を開く\n"
           "  --help     この説明を表示する\n"
           "  --version  バージョンを表示する\n"
           "\n"
           "Qt の標準オプション (-platform NAME など) も使えます。\n"
           "終了コード: 0 ウィンドウを閉じた, 1 別のコピーが起動中 (またはそのロックを用意できない), 2 引数の誤り\n";
}

}  // namespace karuvo
