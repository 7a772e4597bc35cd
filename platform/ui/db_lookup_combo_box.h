// TDBLookupComboBox: picks the value of one field of the active record from a list
// taken from another dataset.
//
// The list holds the ListField values of the list source's dataset, in that
// dataset's current order and filter; choosing the entry of a list record puts the
// data source's dataset into edit and writes that record's KeyField value into
// DataField. The control shows DataField's current value (the ListField of the list
// record whose KeyField matches, else the value itself). It cannot be typed into.
#pragma once

#include "platform/ui/db_field_control.h"

#include <QComboBox>

#include <memory>
#include <string>
#include <vector>

namespace tarnis {

class TDataSource;
class TField;
class TFieldDataLink;

class TDBLookupComboBox : public QComboBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBLookupComboBox(QWidget* Parent = nullptr);
    ~TDBLookupComboBox() override;

    void SetListSource(TDataSource* Value);
    TDataSource* ListSource() const;
    void SetKeyField(const std::string& Value);
    const std::string& KeyField() const;
    void SetListField(const std::string& Value);
    const std::string& ListField() const;
    // Reads the list again from the list dataset.
    void RefreshList();

signals:
    // The user chose an entry.
    void Click();

private:
    class TListDataLink;
    friend class TListDataLink;

    void ShowField();
    void EntryChosen(int Index);

    std::unique_ptr<TListDataLink> listLink_;
    std::string keyField_;
    std::string listField_;
    std::vector<std::string> keys_; // KeyField value of each list entry (ANSI)
    bool showing_ = false;
};

} // namespace tarnis
