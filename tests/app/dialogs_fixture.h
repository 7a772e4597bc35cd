// What the dialogs' Qt tests share: the catalogue's data/ copied into a temporary
// working directory with the data module opened on it, and a user's ways of
// choosing entries and ticking boxes.
#pragma once

#include "app/data_module.h"
#include "platform/ui/ansi_text.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnis::test {

// data/ copied into a fresh directory that is the working directory while the
// object lives; the data module opened there.
class TCatalogueCopy {
public:
    TCatalogueCopy() : previous_(QDir::currentPath()) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TARNIS_SOURCE_DIR) + "/data"))
            std::filesystem::copy_file(entry.path(), dir_.File(entry.path().filename().string()));
        QDir::setCurrent(QString::fromStdString(dir_.Path()));
        Data.Open();
    }
    ~TCatalogueCopy() {
        Data.Close();
        QDir::setCurrent(previous_);
    }

    TMastData Data;

private:
    TempDir dir_;
    QString previous_;
};

// One field of every record the dataset shows, in its order, as Unicode text.
inline QStringList Column(TDataSet& DataSet, const std::string& FieldName) {
    QStringList values;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
        values << FromAnsi(DataSet.FieldByName(FieldName).AsString());
    return values;
}

// Walks a pick-only list with the arrow keys to the entry Text, as a user does.
inline bool ChooseEntry(QComboBox* Combo, const QString& Text) {
    const int wanted = Combo->findText(Text);
    if (wanted < 0) return false;
    Combo->setFocus();
    for (int step = 0; step <= Combo->count() && Combo->currentIndex() != wanted; ++step)
        QTest::keyClick(Combo, Combo->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    return Combo->currentIndex() == wanted;
}

// Types Text into the widget key by key; QTest::keyClicks knows only ASCII keys,
// so other characters come as key events that carry just their text.
inline void TypeText(QWidget* Widget, const QString& Text) {
    for (const QChar c : Text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(Widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Clicks the box when its mark is not already as wanted.
inline void SetMark(QCheckBox* Box, bool Checked) {
    if (Box->isChecked() != Checked) QTest::mouseClick(Box, Qt::LeftButton);
}

} // namespace tarnis::test
