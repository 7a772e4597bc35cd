// radera_screenshots DIR: saves pictures of the main window in each view and of
// each record form, at the program's normal size, as PNG files in DIR. Runs on
// the tables of the working directory (scripts/screenshots gives it a copy).
#include "app/catalog_form.h"
#include "app/category_form.h"
#include "app/data_module.h"
#include "app/developer_form.h"
#include "app/main_form.h"
#include "app/radera_program.h"

#include <QDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

namespace {

void Save(QWidget& Window, const QDir& Dir, const char* Name) {
    QTest::qWait(200);
    const QString path = Dir.filePath(QString::fromUtf8(Name));
    if (!Window.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

void SaveForm(QDialog& Form, const QDir& Dir, const char* Name) {
    Form.show();
    Save(Form, Dir, Name);
}

} // namespace

int main(int argc, char** argv) {
    TRaderaApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: radera_screenshots DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    TRaderaProgram program;
    TMainForm& main = program.MainForm();
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) return 1;
    QTest::qWait(300);
    if (main.CurrentView() != 1) return 1;
    Save(main, dir, "main-catalogue.png");
    main.ShowView(2);
    Save(main, dir, "main-categories.png");
    main.ShowView(3);
    Save(main, dir, "main-developers.png");

    // The forms are shown without their modal loop, on the current records; the
    // catalogue form on an entry with notes.
    main.ShowView(1);
    program.MastData().RaderaTable.Locate("TITLE", "Final Fantasy VII", 0);
    SaveForm(program.CatalogForm(), dir, "catalog-form-general.png");
    program.CatalogForm().PageControl->setCurrentIndex(1);
    Save(program.CatalogForm(), dir, "catalog-form-notes.png");
    program.CatalogForm().hide();
    main.ShowView(2);
    SaveForm(program.CategoryForm(), dir, "category-form.png");
    program.CategoryForm().hide();
    main.ShowView(3);
    SaveForm(program.DeveloperForm(), dir, "developer-form.png");
    program.DeveloperForm().hide();
    main.close();
    return 0;
}
