/*
 * Builds a row of tool buttons, one per TNavigateBtn, and runs the chosen action on the dataset
 * behind a data link. The link's active, dataset and editing notifications all call UpdateButtons,
 * which enables each button from the dataset's state. A click goes through BtnClick, and its
 * exceptions are shown in a message box instead of escaping the Qt slot.
 */
#include "platform/ui/db_navigator.h"

#include "platform/db/data_link.h"
#include "platform/db/data_set.h"
#include "platform/db/data_source.h"
#include "platform/ui/show_error.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

namespace tarnis {

// Forwards the link's state changes to its navigator; it holds a reference, and is owned through
// link_, so it is destroyed with the navigator.
class TDBNavigator::TNavDataLink : public TDataLink {
public:
    explicit TNavDataLink(TDBNavigator& Owner) : owner_(Owner) {}

protected:
    void ActiveChanged() override { owner_.UpdateButtons(); }
    void DataSetChanged() override { owner_.UpdateButtons(); }
    void EditingChanged() override { owner_.UpdateButtons(); }

private:
    TDBNavigator& owner_;
};

namespace {

struct TButtonLook {
    TNavigateBtn Button;
    const char* Glyph;
    const char* Hint;
};

// One entry per button in enum order: the constructor asserts that each entry's value equals the
// number of buttons made so far, which lets Button() index buttons_ by the enum value.
constexpr TButtonLook ButtonLooks[] = {
    {TNavigateBtn::nbFirst, "|<", "First record"},
    {TNavigateBtn::nbPrior, "<", "Prior record"},
    {TNavigateBtn::nbNext, ">", "Next record"},
    {TNavigateBtn::nbLast, ">|", "Last record"},
    {TNavigateBtn::nbInsert, "+", "Insert record"},
    {TNavigateBtn::nbDelete, "-", "Delete record"},
    {TNavigateBtn::nbEdit, "^", "Edit record"},
    {TNavigateBtn::nbPost, "\u2713", "Post edit"},
    {TNavigateBtn::nbCancel, "x", "Cancel edit"},
    {TNavigateBtn::nbRefresh, "\u21bb", "Refresh data"},
};

} // namespace

TDBNavigator::TDBNavigator(QWidget* Parent)
    : QWidget(Parent), link_(std::make_unique<TNavDataLink>(*this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const TButtonLook& look : ButtonLooks) {
        Q_ASSERT(static_cast<size_t>(look.Button) == buttons_.size());
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(look.Glyph));
        button->setToolTip(QString::fromUtf8(look.Hint));
        const TNavigateBtn which = look.Button;
        connect(button, &QToolButton::clicked, this, [this, which] {
            try {
                BtnClick(which);
            } catch (const std::exception& error) {
                ShowError(this, error);
            }
        });
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    // With no data source yet, every flag is false and all buttons start disabled.
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(TDataSource* Value) {
    link_->SetDataSource(Value);
    UpdateButtons();
}

TDataSource* TDBNavigator::DataSource() const {
    return link_->DataSource();
}

QToolButton* TDBNavigator::Button(TNavigateBtn Which) const {
    // at() throws std::out_of_range for a value outside the ten buttons built.
    return buttons_.at(static_cast<size_t>(Which));
}

void TDBNavigator::BtnClick(TNavigateBtn Which) {
    TDataSet* dataSet = link_->DataSet();
    // With no data source, or an inactive one, a click does nothing, even when BtnClick is called
    // directly.
    if (dataSet == nullptr || !link_->Active()) return;
    switch (Which) {
    case TNavigateBtn::nbFirst:
        dataSet->First();
        break;
    case TNavigateBtn::nbPrior:
        dataSet->Prior();
        break;
    case TNavigateBtn::nbNext:
        dataSet->Next();
        break;
    case TNavigateBtn::nbLast:
        dataSet->Last();
        break;
    case TNavigateBtn::nbInsert:
        dataSet->Insert();
        break;
    case TNavigateBtn::nbDelete:
        // Any answer but Ok, including closing the box, leaves the record in place.
        if (ConfirmDelete &&
            QMessageBox::question(this, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                                  QMessageBox::Ok | QMessageBox::Cancel,
                                  QMessageBox::Cancel) != QMessageBox::Ok)
            break;
        dataSet->Delete();
        break;
    case TNavigateBtn::nbEdit:
        dataSet->Edit();
        break;
    case TNavigateBtn::nbPost:
        dataSet->Post();
        break;
    case TNavigateBtn::nbCancel:
        dataSet->Cancel();
        break;
    case TNavigateBtn::nbRefresh:
        dataSet->Refresh();
        break;
    }
}

void TDBNavigator::UpdateButtons() {
    // An inactive link counts as no dataset, so every flag below is false.
    const TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    const bool active = dataSet != nullptr;
    const bool browsing = active && !link_->Editing();
    const bool canModify = active && dataSet->CanModify();
    // Bof disables First and Prior; Eof disables Next and Last.
    const bool notFirst = active && !dataSet->Bof();
    const bool notLast = active && !dataSet->Eof();
    const auto enable = [this](TNavigateBtn Which, bool Enabled) {
        Button(Which)->setEnabled(Enabled);
    };
    enable(TNavigateBtn::nbFirst, notFirst);
    enable(TNavigateBtn::nbPrior, notFirst);
    enable(TNavigateBtn::nbNext, notLast);
    enable(TNavigateBtn::nbLast, notLast);
    enable(TNavigateBtn::nbInsert, canModify);
    // Delete and Edit need browse state and at least one record; Post and Cancel need edit or
    // insert state; Refresh needs only browse state, even on a dataset that cannot be modified.
    enable(TNavigateBtn::nbDelete, canModify && browsing && !dataSet->IsEmpty());
    enable(TNavigateBtn::nbEdit, canModify && browsing && !dataSet->IsEmpty());
    enable(TNavigateBtn::nbPost, canModify && link_->Editing());
    enable(TNavigateBtn::nbCancel, canModify && link_->Editing());
    enable(TNavigateBtn::nbRefresh, browsing);
}

} // namespace tarnis
