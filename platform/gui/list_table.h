#pragma once

// A table of an array controller's rows, as a nib's table view bound to an array controller
// shows them: a list control whose columns are keys of the rows, check-box, secret (dots, never
// the text) and pop-up cells besides text ones, Add and Remove buttons that go through the
// controller, and a user's edit that goes through the row's validation; a refused value is
// shown to the user and the cell keeps the row's value.

#include <QAbstractButton>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/array_controller.h"
#include "platform/gui/key_value.h"
#include "platform/gui/list_control.h"

class QWidget;

namespace zl::gui {

// An array controller, whatever its row type.
class TableRows {
  public:
    virtual ~TableRows() = default;
    virtual std::vector<std::shared_ptr<KeyValueCoding>> Arranged() const = 0;
    virtual void Rearrange() = 0;
    virtual void SetSelection(const std::vector<std::size_t>& indexes) = 0;
    virtual std::vector<std::size_t> Selection() const = 0;
    // False when no row could be made.
    virtual bool Add() = 0;
    virtual bool CanRemove() const = 0;
    virtual bool Remove() = 0;
};

template <typename Row>
class ArrayControllerRows final : public TableRows {
  public:
    explicit ArrayControllerRows(ArrayController<Row>& controller) : controller_(controller) {}

    std::vector<std::shared_ptr<KeyValueCoding>> Arranged() const override {
        const auto& arranged = controller_.ArrangedObjects();
        return {arranged.begin(), arranged.end()};
    }
    void Rearrange() override { controller_.Rearrange(); }
    void SetSelection(const std::vector<std::size_t>& indexes) override {
        controller_.SetSelectionIndexes(indexes);
    }
    std::vector<std::size_t> Selection() const override { return controller_.SelectionIndexes(); }
    bool Add() override { return controller_.Add() != nullptr; }
    bool CanRemove() const override { return controller_.CanRemove(); }
    bool Remove() override { return controller_.Remove(); }

  private:
    ArrayController<Row>& controller_;
};

template <typename Row>
std::unique_ptr<TableRows> RowsOf(ArrayController<Row>& controller) {
    return std::make_unique<ArrayControllerRows<Row>>(controller);
}

enum class TableCell {
    kText,
    kNumber,    // an integer; an empty cell sets none
    kCheckBox,  // a Boolean
    kSecret,    // typed without echo; shows dots while the row holds one
    kPopUp,     // one of the column's choices
};

struct PopUpChoice {
    std::string title;  // through the string table
    Value value;
};

struct TableColumn {
    std::string key;
    std::string title;  // through the string table
    TableCell cell = TableCell::kText;
    bool editable = true;
    int width = 0;  // 0: the list control's default
    std::vector<PopUpChoice> choices;
    // kSecret: the key whose Boolean tells that the row holds a secret.
    std::string heldKey;
};

class ListTable {
  public:
    // In the place of a nib's placeholder (see ListControl::ReplacePlaceholder); null without
    // a placeholder with a parent.
    static std::unique_ptr<ListTable> ReplacePlaceholder(QWidget* placeholder,
                                                         std::unique_ptr<TableRows> rows,
                                                         std::vector<TableColumn> columns);
    ListTable(std::unique_ptr<ListControl> control, std::unique_ptr<TableRows> rows,
              std::vector<TableColumn> columns);
    ~ListTable();
    ListTable(const ListTable&) = delete;
    ListTable& operator=(const ListTable&) = delete;

    ListControl& Control() { return *control_; }
    TableRows& Rows() { return *rows_; }

    // Add makes a row through the controller and starts editing its first editable text cell;
    // Remove is enabled while the controller may remove the selection. Either may be null.
    void ConnectButtons(QAbstractButton* add, QAbstractButton* remove);
    // Shows the controller's rows again in its order, with its selection (after a change made
    // elsewhere).
    void Reload();

    // Runs after the user changed the selection.
    std::function<void()> selectionChanged;
    // Shows a refused value; by default an alert sheet on the table's window.
    std::function<void(const ValidationError&)> showRefusal;

    // The text a cell shows (a check box's and a secret's included: "1"/"0", dots or "").
    std::string CellText(std::size_t row, std::string_view key) const;

  private:
    OSStatus CellData(ItemID item, PropertyID property, ItemData& data, bool set);
    static void GetCell(const KeyValueCoding& row, const TableColumn& column, ItemData& data);
    OSStatus SetCell(KeyValueCoding& row, const TableColumn& column, const ItemData& data);
    void SelectionChangedByUser();
    void UpdateRemoveButton();
    void ReloadLater();
    bool OpensEditor(std::size_t column) const;
    // Tab and Shift-Tab: the next or previous cell with an editor, from the edited row wherever
    // the hand-over moved it.
    void MoveEditLater(int row, int column, bool forward);
    void MoveEdit(const std::shared_ptr<KeyValueCoding>& edited, int column, bool forward);
    void ShowRefusalLater(ValidationError error);
    KeyValueCoding* RowOf(ItemID item) const;

    std::unique_ptr<ListControl> control_;
    std::unique_ptr<TableRows> rows_;
    std::vector<TableColumn> columns_;
    // The rows on screen, kept alive until the next reload even when the controller dropped
    // them; their addresses are the list's item IDs.
    std::vector<std::shared_ptr<KeyValueCoding>> shown_;
    QPointer<QAbstractButton> removeButton_;
    bool reloading_ = false;
};

// The text of a secret cell that holds one.
inline constexpr char kSecretDots[] = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

}  // namespace zl::gui
