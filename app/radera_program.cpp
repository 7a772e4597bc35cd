/*
 * Sets up the application object, which turns any exception escaping event delivery into a message
 * box, and the program object, which builds every window and the data module in member order and
 * runs the event loop.
 */
#include "app/radera_program.h"

#include "app/about_dialog.h"
#include "app/catalog_form.h"
#include "app/category_form.h"
#include "app/data_module.h"
#include "app/developer_form.h"
#include "app/filter_form.h"
#include "app/find_dialog.h"
#include "app/main_form.h"
#include "app/sort_dialog.h"
#include "app/vyx_list_report.h"
#include "platform/db/database_error.h"
#include "platform/ui/show_error.h"

#include <QPrinter>

TRaderaApplication::TRaderaApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setApplicationName(QStringLiteral("VYX Catalog"));
    setApplicationDisplayName(QStringLiteral("VYX Catalog"));
    // The message is parented to the window active when the error is handled; Qt's activeWindow is
    // null when no window of the program is active.
    tarnis::SetApplicationErrorHandler(
        [](const std::exception& Error) { tarnis::ShowError(activeWindow(), Error); });
}

// Catching around notify stops an exception from any event handler before it unwinds through Qt's
// event loop; returning false reports the event as not handled.
bool TRaderaApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const tarnis::EAbort&) {
        // The silent exception: the operation stops without a message.
    } catch (const std::exception& Error) {
        tarnis::ShowApplicationError(Error);
    }
    return false;
}

// Members are initialised in declaration order, which this list repeats; the forms dereference
// mastData_ and use mainForm_ as parent, so those two must stay declared above them.
TRaderaProgram::TRaderaProgram()
    : printer_(std::make_unique<QPrinter>()), mainForm_(std::make_unique<TMainForm>(*this)),
      aboutDialog_(std::make_unique<TAboutDialog>(mainForm_.get())),
      mastData_(std::make_unique<tarnis::TMastData>()),
      catalogForm_(std::make_unique<TCatalogForm>(*mastData_, mainForm_.get())),
      developerForm_(std::make_unique<TDeveloperForm>(*mastData_, mainForm_.get())),
      categoryForm_(std::make_unique<TCategoryForm>(*mastData_, mainForm_.get())),
      vyxListReportForm_(std::make_unique<TVyxListReportForm>(*mastData_)),
      sortDialog_(std::make_unique<TSortDialog>(mainForm_.get())),
      findDialog_(std::make_unique<TFindDialog>(mainForm_.get())),
      filterForm_(std::make_unique<TFilterForm>(mainForm_.get())) {
}

// The members go in the reverse order of their creation (see the header).
TRaderaProgram::~TRaderaProgram() = default;

int TRaderaProgram::Run() {
    // Showing queues the window's first show, and the window opens the tables and shows the
    // catalogue view from that show.
    mainForm_->show();
    return QApplication::exec();
}
