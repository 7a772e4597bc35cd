// The program block of radera: the application object, and the program object
// that creates every window once, in a fixed order, and owns them until the end.
//
// Creation order (each a single instance; the tables stay closed until the main
// window is first shown):
//
//   TMainForm, TAboutDialog, TMastData, TCatalogForm, TDeveloperForm,
//   TCategoryForm, TVyxListReportForm, TSortDialog, TFindDialog, TFilterForm
//
// Members are destroyed in the reverse order, so the dialogs and forms, whose controls are
// linked to the data module's sources, go before the data module, and the main
// window last. The main window reaches the others through this object.
#pragma once

#include <QApplication>

#include <memory>

class QPrinter;
class TMainForm;
class TAboutDialog;
class TCatalogForm;
class TCategoryForm;
class TDeveloperForm;
class TVyxListReportForm;
class TSortDialog;
class TFindDialog;
class TFilterForm;

namespace tarnis {
class TMastData;
}

// The application object. What escapes an event handler (a command, a button of a
// form) is shown in a message box by the application's error handler and the
// windows stay as they were: Qt's event loop must not be left by an exception.
class TRaderaApplication : public QApplication {
public:
    // Sets the application's title, "VYX Catalog", and the error handler.
    TRaderaApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

class TRaderaProgram {
public:
    TRaderaProgram();
    ~TRaderaProgram();
    TRaderaProgram(const TRaderaProgram&) = delete;
    TRaderaProgram& operator=(const TRaderaProgram&) = delete;

    TMainForm& MainForm() const { return *mainForm_; }
    TAboutDialog& AboutDialog() const { return *aboutDialog_; }
    tarnis::TMastData& MastData() const { return *mastData_; }
    TCatalogForm& CatalogForm() const { return *catalogForm_; }
    TDeveloperForm& DeveloperForm() const { return *developerForm_; }
    TCategoryForm& CategoryForm() const { return *categoryForm_; }
    TVyxListReportForm& VyxListReportForm() const { return *vyxListReportForm_; }
    TSortDialog& SortDialog() const { return *sortDialog_; }
    TFindDialog& FindDialog() const { return *findDialog_; }
    TFilterForm& FilterForm() const { return *filterForm_; }
    // The printer the printer setup configures and the report prints on.
    QPrinter& Printer() const { return *printer_; }

    // Shows the main window and runs the event loop until it closes.
    int Run();

private:
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<TMainForm> mainForm_;
    std::unique_ptr<TAboutDialog> aboutDialog_;
    std::unique_ptr<tarnis::TMastData> mastData_;
    std::unique_ptr<TCatalogForm> catalogForm_;
    std::unique_ptr<TDeveloperForm> developerForm_;
    std::unique_ptr<TCategoryForm> categoryForm_;
    std::unique_ptr<TVyxListReportForm> vyxListReportForm_;
    std::unique_ptr<TSortDialog> sortDialog_;
    std::unique_ptr<TFindDialog> findDialog_;
    std::unique_ptr<TFilterForm> filterForm_;
};
