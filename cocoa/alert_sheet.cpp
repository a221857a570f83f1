/*
 * Puts up a window-modal Qt message box for a window and returns at once; the answer arrives later
 * through the `ended` callback.
 */
#include "cocoa/alert_sheet.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/gui/localized_strings.h"

namespace zl {

void ShowInformationalAlertSheet(QWidget* window, std::string_view message,
                                 const std::vector<std::string>& buttons,
                                 std::function<void(int returnCode)> ended) {
    if (!window) {
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Information, window->windowTitle(),
                                  QString::fromStdString(gui::LocalizedString(message)),
                                  QMessageBox::NoButton, window);
    // Nobody waits for the box here, so it lives on the heap and deletes itself on closing; as a
    // child of `window` it also goes when the window is destroyed first.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    std::vector<QAbstractButton*> added;
    for (const std::string& title : buttons) {
        // `added` is still empty while the first title's role is chosen, so that button accepts
        // and the later ones reject.
        added.push_back(
            alert->addButton(QString::fromStdString(gui::LocalizedString(title)),
                             added.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    if (!added.empty()) {
        alert->setDefaultButton(qobject_cast<QPushButton*>(added.front()));
    }
    // The clicked button's place in `added` gives the code: the second of two returns 1000 + 1 =
    // 1001.
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [added, ended = std::move(ended)](QAbstractButton* clicked) {
                         for (std::size_t i = 0; i < added.size(); ++i) {
                             if (added[i] == clicked && ended) {
                                 ended(kAlertFirstButtonReturn + static_cast<int>(i));
                             }
                         }
                     });
    alert->open();
}

}  // namespace zl
