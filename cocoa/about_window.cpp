/*
 * Loads the About window, turns two of its labels into links and fills in the version in bold.
 * MakeLink stores the address as a property of the label and installs a LinkClickFilter, which
 * reads the property back at a mouse press and hands it to the desktop. The window is centred and
 * selected only after its contents are set.
 */
#include "cocoa/about_window.h"

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <string>

#include "cocoa/cocoa_window_loading.h"
#include "core/log.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/gui/window.h"

namespace zl {

namespace {

constexpr std::int32_t kWebsiteControl = 1;
constexpr std::int32_t kEmailControl = 2;
constexpr std::int32_t kVersionControl = 3;
constexpr char kVersionText[] = "Zephlow 3 (3.0.11)";
constexpr char kLinkURLProperty[] = "zephURL";

// A label that opens its URL when clicked.
class LinkClickFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) {
            return false;
        }
        const std::string url = watched->property(kLinkURLProperty).toString().toStdString();
        if (OpenWithDefaultApplication(url) != noErr) {
            AddLogMessage(true, "The link " + url + " could not be opened\r");
        }
        // The press counts as handled even when opening failed, so the label itself does not see
        // it.
        return true;
    }
};

void MakeLink(QWidget* control, const std::string& text, const std::string& url,
              Qt::Alignment alignment) {
    auto* label = qobject_cast<QLabel*>(control);
    // A control that is missing or is not a label is left alone, and the window opens without that
    // link.
    if (!label) {
        return;
    }
    // A font whose size was set in pixels reports a point size of -1, so the scaling has to use
    // whichever unit the font has.
    QFont font = label->font();
    // The small control size: 11 points where the regular one is 13.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 11 / 13);
    } else {
        font.setPixelSize(font.pixelSize() * 11 / 13);
    }
    font.setUnderline(true);
    label->setFont(font);
    label->setStyleSheet("color: blue");
    label->setText(QString::fromStdString(text));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setCursor(Qt::PointingHandCursor);
    label->setProperty(kLinkURLProperty, QString::fromStdString(url));
    // The label is the filter's parent and deletes it, so nothing else needs to keep the pointer.
    label->installEventFilter(new LinkClickFilter(label));
}

}  // namespace

QWidget* ShowAboutWindow() {
    gui::Window* window = LoadCocoaWindow("cabout");
    if (!window) {
        return nullptr;
    }
    window->InstallStandardHandler();
    MakeLink(window->GetControl(kWebsiteControl), std::string("Website: ") + ZL_MAKER_WEBSITE,
             ZL_MAKER_WEBSITE, Qt::AlignLeft);
    MakeLink(window->GetControl(kEmailControl), std::string("Email: ") + ZL_MAKER_EMAIL,
             std::string("mailto:") + ZL_MAKER_EMAIL, Qt::AlignRight);
    if (auto* version = qobject_cast<QLabel*>(window->GetControl(kVersionControl))) {
        QFont bold = version->font();
        bold.setBold(true);
        version->setFont(bold);
        version->setText(kVersionText);
    }
    window->Centre();
    window->Select();
    return window->Widget();
}

}  // namespace zl
