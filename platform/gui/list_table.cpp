/*
 * Shows a set of rows as an editable table in a ListControl and writes edits back to the rows by
 * key. The list knows a row by the address of its object and a column by a property ID counted
 * from a base, and CellData turns both back when the list reads or sets a cell. `shown_` holds the
 * rows in displayed order and keeps them alive while the list has their addresses. Work that
 * follows an edit is queued to run once the edit has returned. The selection goes to the list in
 * Reload and comes back from the user through the notification callback.
 */
#include "platform/gui/list_table.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/gui/modal_dialog.h"
#include "platform/strings/localized_strings.h"

namespace zl::gui {

namespace {

constexpr int kMinimumColumnWidth = 30;
constexpr int kMaximumColumnWidth = 2000;

QString Localized(const std::string& text) {
    return QString::fromStdString(LocalizedString(text));
}

// Tab and Shift-Tab hand the value over and go on to the next or the previous cell, which the
// table opens itself: a value may re-sort the rows, and the view's own move would land on
// whichever row then sits below.
class TableDelegate : public QStyledItemDelegate {
  public:
    using MoveEdit = std::function<void(int row, int column, bool forward)>;
    TableDelegate(MoveEdit moveEdit, QObject* parent)
        : QStyledItemDelegate(parent), moveEdit_(std::move(moveEdit)) {}

    // Subclasses supply their widget through NewEditor and leave this method alone, so that their
    // editors carry the row and column that Tab needs as well.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        return Remember(NewEditor(parent, option, index), index);
    }

  protected:
    virtual QWidget* NewEditor(QWidget* parent, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Qt usually reports Shift-Tab as Key_Backtab, but Tab with the Shift modifier is
            // taken as backward too.
            const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            if (tab && moveEdit_) {
                const bool forward =
                    key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
                // Read before the editor is handed over for closing. They name the cell as it was
                // when the editor opened.
                const int row = editor->property(kRowProperty).toInt();
                const int column = editor->property(kColumnProperty).toInt();
                // The order counts: committing reaches SetCell, which queues a reload, and
                // moveEdit_ then queues the move behind it. NoHint keeps the view from opening a
                // neighbouring cell itself.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                moveEdit_(row, column, forward);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

  private:
    static constexpr char kRowProperty[] = "zephRow";
    static constexpr char kColumnProperty[] = "zephColumn";

    static QWidget* Remember(QWidget* editor, const QModelIndex& index) {
        // The base class may make no editor for a cell, and that null is passed on.
        if (editor) {
            editor->setProperty(kRowProperty, index.row());
            editor->setProperty(kColumnProperty, index.column());
        }
        return editor;
    }

    MoveEdit moveEdit_;
};

// Starts empty and hands over only what was typed, so a held secret is never shown and is not
// replaced by an edit that typed nothing.
class SecretDelegate : public TableDelegate {
  public:
    using TableDelegate::TableDelegate;

  protected:
    QWidget* NewEditor(QWidget* parent, const QStyleOptionViewItem&,
                       const QModelIndex&) const override {
        auto* field = new QLineEdit(parent);
        field->setEchoMode(QLineEdit::Password);
        return field;
    }

  public:
    // The base version would copy the cell's text, here the dots that stand for a held secret,
    // into the field.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* field = static_cast<QLineEdit*>(editor);
        // Set by typing. A field that was typed in and then emptied still counts, and hands over
        // an empty string.
        if (field->isModified()) {
            model->setData(index, field->text(), Qt::EditRole);
        }
    }
};

// Works with localized titles rather than values: GetCell gives the title of the current value and
// SetCell looks up the value by title. Titles should therefore differ within a column, since the
// first match wins.
class PopUpDelegate : public TableDelegate {
  public:
    PopUpDelegate(std::vector<PopUpChoice> choices, MoveEdit moveEdit, QObject* parent)
        : TableDelegate(std::move(moveEdit), parent), choices_(std::move(choices)) {}

  protected:
    QWidget* NewEditor(QWidget* parent, const QStyleOptionViewItem&,
                       const QModelIndex&) const override {
        auto* popup = new QComboBox(parent);
        for (const PopUpChoice& choice : choices_) {
            popup->addItem(Localized(choice.title));
        }
        return popup;
    }

  public:
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* popup = static_cast<QComboBox*>(editor);
        // A title that is not in the list gives -1, which leaves the box with nothing chosen.
        // Committing it like that hands over empty text, for which SetCell looks for a matching
        // title like for any other.
        popup->setCurrentIndex(popup->findText(index.data(Qt::EditRole).toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }

  private:
    std::vector<PopUpChoice> choices_;
};

// A string is shown as it is and an integer in decimal; a value that is neither gives empty text.
std::string DisplayText(const Value& value) {
    if (const std::string* text = value.AsString()) {
        return *text;
    }
    if (const auto number = value.AsInteger()) {
        return std::to_string(*number);
    }
    return {};
}

// Spaces around the number are allowed, other characters are not: " 42 " gives 42, while "42a",
// "+5" and empty text give nothing.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The first test catches text without digits and numbers too large for 64 bits, the second
    // catches anything left over after the digits.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// Clear of the item properties (kItemSelectableProperty ...), which share the ID space.
constexpr PropertyID kFirstColumnProperty = FourCC("col0");

// CellData does the reverse: column 2 is the base plus 2, and subtracting the base gives 2 again.
PropertyID PropertyOf(std::size_t column) {
    return kFirstColumnProperty + static_cast<PropertyID>(column);
}

}  // namespace

// Returns null if the placeholder could not be replaced; the rows and columns passed in are then
// dropped.
std::unique_ptr<ListTable> ListTable::ReplacePlaceholder(QWidget* placeholder,
                                                         std::unique_ptr<TableRows> rows,
                                                         std::vector<TableColumn> columns) {
    std::unique_ptr<ListControl> control = ListControl::ReplacePlaceholder(placeholder);
    if (!control) {
        return nullptr;
    }
    return std::make_unique<ListTable>(std::move(control), std::move(rows), std::move(columns));
}

// Sets up the columns first, then the callbacks, and fills in the rows last, so that the callbacks
// can answer for a row from the moment it is added.
ListTable::ListTable(std::unique_ptr<ListControl> control, std::unique_ptr<TableRows> rows,
                     std::vector<TableColumn> columns)
    : control_(std::move(control)), rows_(std::move(rows)), columns_(std::move(columns)) {
    QTreeView* view = control_->View();
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setRootIsDecorated(false);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->header()->setStretchLastSection(true);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const TableColumn& column = columns_[i];
        ListColumn listColumn;
        listColumn.property = PropertyOf(i);
        listColumn.kind =
            column.cell == TableCell::kCheckBox ? CellKind::kCheckBox : CellKind::kText;
        listColumn.flags = column.editable ? kColumnEditable : 0;
        listColumn.minimumWidth = kMinimumColumnWidth;
        listColumn.maximumWidth = kMaximumColumnWidth;
        listColumn.title = LocalizedString(column.title);
        control_->AddColumn(listColumn);
        // A column without a positive width is given none here, which leaves its width to the list
        // control.
        if (column.width > 0) {
            control_->SetColumnWidth(listColumn.property, column.width);
        }
        // The delegates are the view's children, so they go with it.
        const auto moveEdit = [this](int row, int column, bool forward) {
            MoveEditLater(row, column, forward);
        };
        if (column.cell == TableCell::kSecret) {
            view->setItemDelegateForColumn(static_cast<int>(i), new SecretDelegate(moveEdit, view));
        } else if (column.cell == TableCell::kPopUp) {
            view->setItemDelegateForColumn(static_cast<int>(i),
                                           new PopUpDelegate(column.choices, moveEdit, view));
        } else if (column.cell != TableCell::kCheckBox) {
            view->setItemDelegateForColumn(static_cast<int>(i), new TableDelegate(moveEdit, view));
        }
    }
    // The default way to report a refusal, which the table's user can replace. It holds the bare
    // view pointer, so it may run only while the view exists; ShowRefusalLater sees to that.
    showRefusal = [view](const ValidationError& error) {
        ShowInformationalAlertSheet(view->window(), error.localizedDescription);
    };
    ListCallbacks callbacks;
    callbacks.itemData = [this](ItemID item, PropertyID property, ItemData& data, bool set) {
        return CellData(item, property, data, set);
    };
    callbacks.notification = [this](ItemID, ItemNotification message) {
        // Reload changes the list's selection itself. Without the flag, those changes would be
        // taken for the user's and written back to the rows halfway through.
        if (message == ItemNotification::kSelectionSetChanged && !reloading_) {
            SelectionChangedByUser();
        }
    };
    control_->SetCallbacks(std::move(callbacks));
    Reload();
}

ListTable::~ListTable() {
    // Nothing may call back into a table that is going (the view may already be gone with its
    // window).
    if (control_->View()) {
        control_->SetCallbacks({});
    }
}

// Valid only for an ID the list was given from `shown_`, and only while `shown_` still holds that
// row.
KeyValueCoding* ListTable::RowOf(ItemID item) const {
    return reinterpret_cast<KeyValueCoding*>(item);
}

OSStatus ListTable::CellData(ItemID item, PropertyID property, ItemData& data, bool set) {
    // Rows are editable as far as the list is concerned; the column's own flag, which the model
    // tests as well, decides whether a cell can be edited.
    if (property == kItemEditableProperty && !set) {
        data.boolean = true;
        return noErr;
    }
    // Also turns away the other item properties, for which the list then uses its fallback, so
    // rows stay selectable. The first test keeps the subtraction from running below the base.
    if (property < kFirstColumnProperty || property - kFirstColumnProperty >= columns_.size()) {
        return errDataBrowserPropertyNotSupported;
    }
    const TableColumn& column = columns_[property - kFirstColumnProperty];
    KeyValueCoding& row = *RowOf(item);
    if (set) {
        return SetCell(row, column, data);
    }
    GetCell(row, column, data);
    return noErr;
}

// Fills in what the list displays: a number for a check box and text for the other kinds. A value
// that is missing or of an unexpected type ends as unchecked or empty rather than as an error.
void ListTable::GetCell(const KeyValueCoding& row, const TableColumn& column, ItemData& data) {
    const Value value = row.ValueForKey(column.key);
    switch (column.cell) {
        case TableCell::kCheckBox:
            data.value = value.AsBoolean().value_or(false) ? 1 : 0;
            break;
        case TableCell::kSecret:
            // The secret itself is not put in the cell. A second key, heldKey, tells whether there
            // is one, and the dots are the same whatever its length.
            data.text = row.ValueForKey(column.heldKey).AsBoolean().value_or(false)
                            ? std::string(kSecretDots)
                            : std::string();
            break;
        case TableCell::kPopUp: {
            // Choices are compared by value and shown by localized title; a value outside the
            // choices is shown as empty.
            const auto chosen =
                std::find_if(column.choices.begin(), column.choices.end(),
                             [&](const PopUpChoice& choice) { return choice.value == value; });
            data.text =
                chosen == column.choices.end() ? std::string() : LocalizedString(chosen->title);
            break;
        }
        case TableCell::kText:
        case TableCell::kNumber:
            data.text = DisplayText(value);
            break;
    }
}

// Turns the edited cell into a Value of the column's kind, then has it validated and stored. On
// paramErr no reload is queued, and the model's own change signal makes the view read the old
// value again.
OSStatus ListTable::SetCell(KeyValueCoding& row, const TableColumn& column, const ItemData& data) {
    const std::string text = data.text.value_or("");
    Value value;
    switch (column.cell) {
        case TableCell::kCheckBox:
            value = Value::Boolean(data.value.value_or(0) == 1);
            break;
        case TableCell::kNumber:
            // A blank field is not an error: `value` stays default-constructed and goes on to
            // validation like that. So "12" stores 12, "  " passes on an empty value, and "1x" is
            // refused with a message.
            if (text.find_first_not_of(' ') != std::string::npos) {
                const auto number = ParseInteger(text);
                if (!number) {
                    ShowRefusalLater(RowValidationError(LocalizedString("Please enter a number.")));
                    return paramErr;
                }
                value = Value::Integer(*number);
            }
            break;
        case TableCell::kPopUp: {
            const auto chosen = std::find_if(
                column.choices.begin(), column.choices.end(),
                [&](const PopUpChoice& choice) { return LocalizedString(choice.title) == text; });
            // Refused without a message, as when the box was closed with nothing chosen.
            if (chosen == column.choices.end()) {
                return paramErr;
            }
            value = chosen->value;
            break;
        }
        case TableCell::kText:
        case TableCell::kSecret:
            value = Value::String(text);
            break;
    }
    // Validation returns an error when it refuses the value; the row's own rules, not this table,
    // decide that.
    if (auto refused = SetValidatedValue(row, column.key, std::move(value))) {
        ShowRefusalLater(std::move(*refused));
        return paramErr;
    }
    // The new value may move the row in the controller's order.
    ReloadLater();
    return noErr;
}

// The error is moved into the queued call because it must outlive this one. The view is the
// timer's context, so the call is dropped if the view is destroyed first.
void ListTable::ShowRefusalLater(ValidationError error) {
    // Not while the editor that handed over the value is still closing.
    QTimer::singleShot(0, control_->View(), [this, error = std::move(error)] {
        if (showRefusal) {
            showRefusal(error);
        }
    });
}

void ListTable::ReloadLater() {
    // The list still refers to the edited row until the edit returns.
    QTimer::singleShot(0, control_->View(), [this] {
        // Rearranging comes first, since Reload takes the rows in whatever order Arranged() then
        // gives.
        rows_->Rearrange();
        Reload();
    });
}

// An editable check box is left out, so Tab passes over it.
bool ListTable::OpensEditor(std::size_t column) const {
    return columns_[column].editable && columns_[column].cell != TableCell::kCheckBox;
}

// The row number is turned into the row object now, while `shown_` still has the order in which
// the editor was opened. After the reload that number may belong to another row, whereas the
// shared pointer still finds the edited one and keeps it alive.
void ListTable::MoveEditLater(int row, int column, bool forward) {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) {
        return;
    }
    // Queued behind the reload that the handed-over value asks for.
    QTimer::singleShot(0, control_->View(),
                       [this, edited = shown_[static_cast<std::size_t>(row)], column, forward] {
                           MoveEdit(edited, column, forward);
                       });
}

void ListTable::MoveEdit(const std::shared_ptr<KeyValueCoding>& edited, int column, bool forward) {
    const auto found = std::find(shown_.begin(), shown_.end(), edited);
    // The reload may have left the edited row out of the arrangement; there is then no place to
    // move on from.
    if (found == shown_.end()) {
        return;
    }
    // Row by row, column by column, in the rows' order as they are now.
    const auto columns = static_cast<long>(columns_.size());
    const long rows = static_cast<long>(shown_.size());
    // Cells are numbered across the rows: with 3 columns, row 1 and column 2 make cell 5, and
    // dividing by 3 gives the row and column back.
    long cell = static_cast<long>(found - shown_.begin()) * columns + column;
    // Bounded by the number of cells. If no other cell opens an editor, the search goes once round
    // and ends where it began.
    for (long step = 0; step < rows * columns; ++step) {
        // Wraps at both ends. With 9 cells, forward from 8 gives 18 % 9 = 0, and backward from 0
        // gives 8 % 9 = 8; adding the total keeps the left side of % from being negative.
        cell = (cell + (forward ? 1 : -1) + rows * columns) % (rows * columns);
        if (OpensEditor(static_cast<std::size_t>(cell % columns))) {
            break;
        }
    }
    const auto target = static_cast<std::size_t>(cell / columns);
    // Set on the rows before reloading, because Reload takes the selection from them.
    rows_->SetSelection({target});
    Reload();
    // Called by hand, since the list's own notification is ignored during Reload.
    if (selectionChanged) {
        selectionChanged();
    }
    // Comes last: the reload has rebuilt the list's rows, and an editor opened earlier would have
    // gone with the old ones.
    control_->EditItem(reinterpret_cast<ItemID>(shown_[target].get()),
                       PropertyOf(static_cast<std::size_t>(cell % columns)));
}

// Empties the list and fills it again from the rows' current arrangement and selection. It must
// not run inside a list callback that still uses a row, which is why edits go through ReloadLater.
void ListTable::Reload() {
    reloading_ = true;
    const std::vector<std::size_t> selection = rows_->Selection();
    // Done before `shown_` is replaced: the list's IDs are addresses of rows that `shown_` may be
    // the last to own.
    control_->RemoveItems(kNoItem);
    shown_ = rows_->Arranged();
    std::vector<ItemID> items;
    for (const auto& row : shown_) {
        items.push_back(reinterpret_cast<ItemID>(row.get()));
    }
    control_->AddItems(kNoItem, items);
    std::vector<ItemID> selected;
    for (const std::size_t index : selection) {
        // A selected index past the end of the arrangement is skipped.
        if (index < items.size()) {
            selected.push_back(items[index]);
        }
    }
    control_->SetSelectedItems(selected);
    if (!selected.empty()) {
        control_->RevealItem(selected.front());
        // The keyboard's row too, so the next edit by key is of the selected row.
        QTreeView* view = control_->View();
        view->selectionModel()->setCurrentIndex(
            view->model()->index(static_cast<int>(selection.front()), 0),
            QItemSelectionModel::NoUpdate);
    }
    reloading_ = false;
    UpdateRemoveButton();
}

// Going through `shown_` in order gives ascending positions in the arrangement, the form in which
// rows_ takes its selection.
void ListTable::SelectionChangedByUser() {
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (control_->IsSelected(reinterpret_cast<ItemID>(shown_[i].get()))) {
            indexes.push_back(i);
        }
    }
    rows_->SetSelection(indexes);
    UpdateRemoveButton();
    if (selectionChanged) {
        selectionChanged();
    }
}

void ListTable::UpdateRemoveButton() {
    // Null until ConnectButtons has run, and the constructor's Reload already comes through here.
    if (removeButton_) {
        removeButton_->setEnabled(rows_->CanRemove());
    }
}

// Either button may be null. The view is the context of both connections, so they end when it is
// destroyed.
void ListTable::ConnectButtons(QAbstractButton* add, QAbstractButton* remove) {
    QTreeView* view = control_->View();
    if (add) {
        QObject::connect(add, &QAbstractButton::clicked, view, [this] {
            // A false answer means that nothing was added, and the list stays as it is.
            if (!rows_->Add()) {
                return;
            }
            Reload();
            if (selectionChanged) {
                selectionChanged();
            }
            // Read after Add, so the row to edit is the first one that the rows now have selected.
            const std::vector<std::size_t> selection = rows_->Selection();
            // Editing starts in the first editable plain text column; numbers, secrets and pop-ups
            // are passed over. Without such a column the new row is just shown.
            const auto editable =
                std::find_if(columns_.begin(), columns_.end(), [](const TableColumn& column) {
                    return column.editable && column.cell == TableCell::kText;
                });
            if (!selection.empty() && editable != columns_.end()) {
                control_->EditItem(
                    reinterpret_cast<ItemID>(shown_[selection.front()].get()),
                    PropertyOf(static_cast<std::size_t>(editable - columns_.begin())));
            }
        });
    }
    // Stored even when null, which turns off the later updates of the button.
    removeButton_ = remove;
    if (remove) {
        QObject::connect(remove, &QAbstractButton::clicked, view, [this] {
            if (rows_->Remove()) {
                Reload();
                if (selectionChanged) {
                    selectionChanged();
                }
            }
        });
    }
    UpdateRemoveButton();
}

// Reads through GetCell, so the result is what the list displays: a title for a pop-up, dots for a
// held secret, and "1" or "0" for a check box. An unknown key or a row past the end gives empty
// text.
std::string ListTable::CellText(std::size_t row, std::string_view key) const {
    const auto column = std::find_if(columns_.begin(), columns_.end(),
                                     [&](const TableColumn& c) { return c.key == key; });
    if (row >= shown_.size() || column == columns_.end()) {
        return {};
    }
    ItemData data;
    GetCell(*shown_[row], *column, data);
    if (column->cell == TableCell::kCheckBox) {
        return data.value.value_or(0) == 1 ? "1" : "0";
    }
    return data.text.value_or("");
}

}  // namespace zl::gui
