#pragma once

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace karuvo::test {

// A folder put first on PATH while this lives, with an "xdg-open" in it (or none). The one that runs writes the
// descriptors it was started with and its arguments to a report file, then ends as its kind says.
class FakeOpener {
public:
    enum class Kind {
        Opens,        // exit status 0
        FindsNoApp,   // exit status 3, xdg-open's "no method available for opening"
        Crashes,      // killed by a signal
        CannotStart,  // executable, but its interpreter does not exist
        Missing,      // no xdg-open anywhere on PATH
    };

    explicit FakeOpener(Kind kind) : m_oldPath(qgetenv("PATH")) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QString script;
        if (kind == Kind::CannotStart) {
            script = QStringLiteral("#!/nonexistent/interpreter\n");
        } else if (kind != Kind::Missing) {
            const QString end = kind == Kind::Opens        ? QStringLiteral("sys.exit(0)")
                                : kind == Kind::FindsNoApp ? QStringLiteral("sys.exit(3)")
                                                           : QStringLiteral("os.kill(os.getpid(), signal.SIGKILL)");
            // The descriptor of the listing itself is closed by the time readlink looks at it.
            script = QStringLiteral(
                         "#!%1\n"
                         "import os, signal, sys\n"
                         "seen = []\n"
                         "for name in sorted(os.listdir('/proc/self/fd'), key=int):\n"
                         "    try:\n"
                         "        seen.append(name + ' ' + os.readlink('/proc/self/fd/' + name))\n"
                         "    except OSError:\n"
                         "        pass\n"
                         "with open(%2, 'w') as report:\n"
                         "    report.write('\\n'.join(seen + ['args ' + ' '.join(sys.argv[1:])]))\n"
                         "%3\n")
                         .arg(python, PythonString(ReportPath()), end);
        }
        if (!script.isEmpty()) {
            QFile file(m_dir.filePath(QStringLiteral("xdg-open")));
            if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the fake opener");
            file.write(script.toUtf8());
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Without an opener, nothing of the real PATH may offer one either.
        const QByteArray path = QFile::encodeName(m_dir.path());
        qputenv("PATH", kind == Kind::Missing ? path : path + ":" + m_oldPath);
    }
    ~FakeOpener() { qputenv("PATH", m_oldPath); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    bool Ran() const { return QFile::exists(ReportPath()); }
    // The numbers of the descriptors the opener had, e.g. {"0", "1", "2"}; with Details() their targets as well.
    QStringList Descriptors() const {
        QStringList numbers;
        for (const QString& line : Details()) numbers << line.section(QLatin1Char(' '), 0, 0);
        return numbers;
    }
    QStringList Details() const {
        QStringList lines = Report();
        if (!lines.isEmpty()) lines.removeLast();
        return lines;
    }
    QString Arguments() const {
        const QStringList lines = Report();
        return lines.isEmpty() ? QString() : lines.last().mid(5);
    }

private:
    QString ReportPath() const { return m_dir.filePath(QStringLiteral("report.txt")); }
    QStringList Report() const {
        QFile file(ReportPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    static QString PythonString(const QString& text) {
        return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QLatin1Char('\'');
    }

    QByteArray m_oldPath;
    QTemporaryDir m_dir;
};

}  // namespace karuvo::test
