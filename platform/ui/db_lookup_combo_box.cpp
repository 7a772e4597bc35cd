#include "platform/ui/db_lookup_combo_box.h"

#include "platform/db/data_link.h"
#include "platform/db/data_set.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/field_data_link.h"
#include "platform/ui/show_error.h"

#include <QLineEdit>

#include <algorithm>

namespace tarnis {

// Follows the list dataset: the list is read again when that dataset opens, closes
// or changes its records; a mere scroll changes nothing in the list.
class TDBLookupComboBox::TListDataLink : public TDataLink {
public:
    explicit TListDataLink(TDBLookupComboBox& Owner) : owner_(Owner) {}

    // Set while the owner walks the list dataset: the notices that walk causes
    // (EnableControls reports a changed dataset) must not start another walk.
    bool Reading = false;

protected:
    void ActiveChanged() override { Changed(); }
    void DataSetChanged() override { Changed(); }
    void DataSetScrolled(int32_t) override {}
    void RecordChanged(TField*) override {}

private:
    void Changed() {
        if (!Reading) owner_.RefreshList();
    }

    TDBLookupComboBox& owner_;
};

TDBLookupComboBox::TDBLookupComboBox(QWidget* Parent)
    : QComboBox(Parent), listLink_(std::make_unique<TListDataLink>(*this)) {
    // Editable only to show a value that is not in the list; the text itself is
    // read-only, entries are picked from the list.
    setEditable(true);
    lineEdit()->setReadOnly(true);
    setInsertPolicy(QComboBox::NoInsert);
    link_->OnDataChange = [this] { ShowField(); };
    connect(this, &QComboBox::activated, this, &TDBLookupComboBox::EntryChosen);
}

TDBLookupComboBox::~TDBLookupComboBox() = default;

TDataSource* TDBLookupComboBox::ListSource() const {
    return listLink_->DataSource();
}
const std::string& TDBLookupComboBox::KeyField() const {
    return keyField_;
}
const std::string& TDBLookupComboBox::ListField() const {
    return listField_;
}

void TDBLookupComboBox::SetListSource(TDataSource* Value) {
    listLink_->SetDataSource(Value);
    RefreshList();
}

void TDBLookupComboBox::SetKeyField(const std::string& Value) {
    keyField_ = Value;
    RefreshList();
}

void TDBLookupComboBox::SetListField(const std::string& Value) {
    listField_ = Value;
    RefreshList();
}

void TDBLookupComboBox::RefreshList() {
    // Walking a list dataset that is being edited would post or drop its record
    // (every move checks browse mode first): the list stays as it is until the
    // record is stored or cancelled, which reports a changed dataset again.
    if (listLink_->Active() && listLink_->DataSet()->State() != TDataSetState::dsBrowse) return;
    showing_ = true;
    clear();
    keys_.clear();
    TDataSet* list = listLink_->DataSet();
    TField* key = nullptr;
    TField* shown = nullptr;
    if (listLink_->Active()) {
        key = list->FindField(keyField_);
        shown = list->FindField(listField_.empty() ? keyField_ : listField_);
    }
    if (key != nullptr && shown != nullptr) {
        listLink_->Reading = true;
        list->DisableControls();
        try {
            const TBookmark place = list->GetBookmark();
            for (list->First(); !list->Eof(); list->Next()) {
                keys_.push_back(key->AsString());
                addItem(FromAnsi(shown->AsString()));
            }
            if (!place.empty()) list->GotoBookmark(place);
        } catch (...) {
            list->EnableControls();
            listLink_->Reading = false;
            showing_ = false;
            throw;
        }
        list->EnableControls();
        listLink_->Reading = false;
    }
    showing_ = false;
    ShowField();
}

void TDBLookupComboBox::ShowField() {
    showing_ = true;
    const TField* field = link_->Field();
    const std::string value = field != nullptr ? field->AsString() : std::string();
    const auto found = std::find(keys_.begin(), keys_.end(), value);
    if (field != nullptr && found != keys_.end()) {
        setCurrentIndex(static_cast<int>(found - keys_.begin()));
    } else {
        setCurrentIndex(-1);
        setEditText(FromAnsi(value));
    }
    showing_ = false;
}

void TDBLookupComboBox::EntryChosen(int Index) {
    if (showing_ || Index < 0 || Index >= static_cast<int>(keys_.size())) return;
    try {
        TField* field = link_->Field();
        if (field == nullptr || !link_->Edit()) {
            ShowField();
            return;
        }
        field->SetAsString(keys_[static_cast<size_t>(Index)]);
    } catch (const std::exception& error) {
        ShowField();
        ShowError(this, error);
        return;
    }
    emit Click();
}

} // namespace tarnis
