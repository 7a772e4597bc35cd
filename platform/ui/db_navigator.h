// TDBNavigator: the buttons that move through and edit a dataset. The program keeps
// it hidden and presses its buttons from menu commands (BtnClick).
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

class QToolButton;

namespace tarnis {

class TDataSource;

enum class TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* Parent = nullptr);
    ~TDBNavigator() override;

    void SetDataSource(TDataSource* Value);
    TDataSource* DataSource() const;
    // Runs the button's action on the dataset. nbDelete asks "Delete record?" (OK,
    // Cancel) first when ConfirmDelete is set.
    void BtnClick(TNavigateBtn Button);
    // The button of an action (enabled as the dataset's state allows).
    QToolButton* Button(TNavigateBtn Button) const;

    bool ConfirmDelete = true;

private:
    class TNavDataLink;
    friend class TNavDataLink;

    void UpdateButtons();

    std::unique_ptr<TNavDataLink> link_;
    std::vector<QToolButton*> buttons_;
};

} // namespace tarnis
