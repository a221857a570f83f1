#pragma once

// The search field stand-in: a one-line field with a cancel button while it holds text, an
// optional menu behind a magnifier on its left (built each time it opens), a descriptive text
// while empty, and two control sizes. The owner hears of each key the field took, of Return and
// of the cancel button.

#include <QLineEdit>
#include <functional>
#include <string>

class QAction;
class QMenu;

namespace zl::gui {

class SearchField : public QLineEdit {
  public:
    explicit SearchField(QWidget* parent = nullptr);

    // After the field has handled a key press (whether or not the text changed).
    void SetKeyHandler(std::function<void()> typed) { typed_ = std::move(typed); }
    // Return or Enter: the text accepted.
    void SetAcceptHandler(std::function<void()> accepted) { accepted_ = std::move(accepted); }
    void SetCancelHandler(std::function<void()> cancelled) { cancelled_ = std::move(cancelled); }
    // Fills the search menu (emptied first) each time it opens.
    void SetMenuBuilder(std::function<void(QMenu&)> build);

    void SetDescriptiveText(const std::string& text);
    void SetSmall(bool small);
    bool IsSmall() const { return small_; }
    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& text);
    // The cancel button as a user clicks it.
    void ClickCancel();
    // The search menu as it shows when opened (for tests); null without a menu builder.
    QMenu* OpenedMenu();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void UpdateCancelButton();
    void RebuildMenu();

    std::function<void()> typed_;
    std::function<void()> accepted_;
    std::function<void()> cancelled_;
    std::function<void(QMenu&)> build_;
    QAction* cancel_ = nullptr;
    QAction* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    bool small_ = false;
};

}  // namespace zl::gui
