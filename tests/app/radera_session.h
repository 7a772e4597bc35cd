// The catalogue program running on a copy of data/ for the Qt Test programs: the
// copy is the working directory while the session lives, as the program expects.
// The built tarnis tool reads the files back once the program has closed them.
#pragma once

#include "app/main_form.h"
#include "app/radera_program.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>

namespace radera::test {

class TRaderaSession {
public:
    TRaderaSession() : previous_(QDir::currentPath()) {
        const QDir data(QStringLiteral(TARNIS_SOURCE_DIR "/data"));
        for (const QString& name : data.entryList(QDir::Files))
            QFile::copy(data.filePath(name), Path(name));
        QDir::setCurrent(QString::fromStdString(dir_.Path()));
        program_ = std::make_unique<TRaderaProgram>();
    }
    ~TRaderaSession() {
        program_.reset();
        QDir::setCurrent(previous_);
    }
    TRaderaSession(const TRaderaSession&) = delete;
    TRaderaSession& operator=(const TRaderaSession&) = delete;

    TRaderaProgram& Program() const { return *program_; }
    TMainForm& Main() const { return program_->MainForm(); }
    QString Path(const QString& Name) const {
        return QString::fromStdString(dir_.File(Name.toStdString()));
    }

    // Shows the main window, which opens the tables right after it is shown; true
    // once it shows the catalogue view.
    bool Start() {
        Main().show();
        return QTest::qWaitFor([this] { return Main().CurrentView() == 1; }, 5000);
    }
    // Closes the main window, and so the tables, so that other programs may open them.
    void Stop() { Main().close(); }

    struct TToolRun {
        int Status;
        QStringList Lines;
    };
    // The tarnis tool on the session's files (which must be closed).
    TToolRun Tarnis(const QStringList& Arguments) const {
        QProcess tool;
        tool.setWorkingDirectory(QString::fromStdString(dir_.Path()));
        tool.start(QStringLiteral(TARNIS_TOOL), Arguments);
        tool.waitForFinished(30000);
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
    }

private:
    tarnis::test::TempDir dir_;
    QString previous_;
    std::unique_ptr<TRaderaProgram> program_;
};

} // namespace radera::test

// The test program's main: the program's own application object, so that errors
// escaping a command are shown as the program shows them.
#define RADERA_QTEST_MAIN(TestObject)                                                              \
    int main(int argc, char** argv) {                                                              \
        TRaderaApplication application(argc, argv);                                                \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
