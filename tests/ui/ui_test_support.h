// Helpers of the data-aware widgets' tests: a working copy of data/ that is the
// working directory while it lives (the data module opens its tables there), and
// the tool's view of the catalogue to compare the widgets with.
#pragma once

#include "support/temp_dir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <string>

namespace tarnis::test {

class TWorkingCopy {
public:
    TWorkingCopy() : previous_(std::filesystem::current_path()) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TARNIS_SOURCE_DIR) + "/data"))
            std::filesystem::copy_file(entry.path(), dir_.File(entry.path().filename().string()));
        std::filesystem::current_path(dir_.Path());
    }
    ~TWorkingCopy() { std::filesystem::current_path(previous_); }
    TWorkingCopy(const TWorkingCopy&) = delete;
    TWorkingCopy& operator=(const TWorkingCopy&) = delete;
    std::string File(const std::string& Name) const { return dir_.File(Name); }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

// One field of every record of a table in a tag's order, as the tool lists them:
// texts decoded to Unicode, logical values "true" or "false"; empty when the tool
// fails.
inline QStringList ToolColumn(const std::string& Table, const std::string& Index,
                              const std::string& Tag, const QString& Field) {
    QProcess tool;
    tool.start(QStringLiteral(TARNIS_TOOL),
               {QStringLiteral("list"), QString::fromStdString(Table), QStringLiteral("--index"),
                QString::fromStdString(Index), QStringLiteral("--tag"), QString::fromStdString(Tag),
                QStringLiteral("--json")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return {};
    QStringList values;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        const QJsonDocument record = QJsonDocument::fromJson(line);
        if (record.isObject())
            values.push_back(record.object().value(Field).toVariant().toString());
    }
    return values;
}

// Types Text into Widget a character at a time, as a keyboard does (also letters
// QTest::keyClicks cannot send, such as accented ones).
inline void TypeText(QWidget* Widget, const QString& Text) {
    for (const QChar c : Text)
        QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace tarnis::test
