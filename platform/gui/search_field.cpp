/*
 * Connects Qt's line edit signals and two embedded actions to callbacks held by the field. Each
 * callback is looked up when its event happens, so it can be set or replaced at any time. The
 * cancel action follows textChanged, so typing, pasting and SetText all show or hide it.
 */
#include "platform/gui/search_field.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>

namespace zl::gui {

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    cancel_ = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                        QLineEdit::TrailingPosition);
    // Hidden from the start, since a field that begins empty sends no textChanged to hide it.
    cancel_->setVisible(false);
    QObject::connect(cancel_, &QAction::triggered, this, [this] { ClickCancel(); });
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { UpdateCancelButton(); });
    QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
        if (accepted_) {
            accepted_();
        }
    });
}

void SearchField::SetMenuBuilder(std::function<void(QMenu&)> build) {
    build_ = std::move(build);
    // A later call only swaps the builder; the menu and magnifier are made once.
    if (menuButton_) {
        return;
    }
    menu_ = new QMenu(this);
    QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { RebuildMenu(); });
    const QIcon magnifier =
        QIcon::fromTheme("edit-find", style()->standardIcon(QStyle::SP_FileDialogContentsView));
    menuButton_ = addAction(magnifier, QLineEdit::LeadingPosition);
    QObject::connect(menuButton_, &QAction::triggered, this,
                     [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });
}

QMenu* SearchField::OpenedMenu() {
    if (!menu_) {
        return nullptr;
    }
    // Filled here because aboutToShow does not fire for a menu that is not shown.
    RebuildMenu();
    return menu_;
}

void SearchField::RebuildMenu() {
    menu_->clear();
    if (build_) {
        build_(*menu_);
    }
}

void SearchField::SetDescriptiveText(const std::string& text) {
    setPlaceholderText(QString::fromStdString(text));
}

void SearchField::SetSmall(bool small) {
    if (small == small_) {
        return;
    }
    small_ = small;
    QFont f = font();
    const qreal step = small ? -1.5 : 1.5;
    if (f.pixelSize() > 0) {
        f.setPixelSize(static_cast<int>(f.pixelSize() + step));
    } else {
        // Qt reports a pixel size of -1 for a font set in points: 13 points become 11.5, then 13
        // again.
        f.setPointSizeF(f.pointSizeF() + step);
    }
    setFont(f);
}

void SearchField::SetText(const std::string& text) {
    setText(QString::fromStdString(text));
}

void SearchField::ClickCancel() {
    // A handler replaces the clearing, so the text stays unless the handler empties it.
    if (cancelled_) {
        cancelled_();
    } else {
        clear();
    }
}

void SearchField::keyPressEvent(QKeyEvent* event) {
    QLineEdit::keyPressEvent(event);
    if (typed_) {
        typed_();
    }
}

void SearchField::UpdateCancelButton() {
    cancel_->setVisible(!text().isEmpty());
}

}  // namespace zl::gui
