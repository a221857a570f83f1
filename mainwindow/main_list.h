#pragma once

// The queue window's main list: the list control with the item-data, notification, compare,
// drawing, hit-test and tracking callbacks of the queue's rows. The queue window makes one over
// its list control and keeps it as long as the control; the bars' animation follows the list
// refresh timer's tick.

#include <functional>
#include <string>

#include "core/host_tables.h"
#include "mainwindow/main_list_drawing.h"
#include "mainwindow/main_list_row_helpers.h"
#include "platform/gui/list_control.h"
#include "platform/gui/menu.h"

namespace zl {

// The queue's tables as the row helpers read them.
class QueueTablesForMainList : public MainListQueue {
  public:
    ElementStatus StatusOf(gui::ItemID element) const override;
    std::uint32_t ElementUID(gui::ItemID element) const override;
    bool MyDownloadsHolds(std::uint32_t uid) const override;
    void AddToMyDownloads(gui::ItemID element) override;
    bool IsContainerShown(std::uint32_t container) const override;
};

class QueueMainList {
  public:
    // `lastSearchText` is the queue window's search text in force (empty for none).
    QueueMainList(gui::ListControl& list, std::function<std::string()> lastSearchText);
    ~QueueMainList();
    QueueMainList(const QueueMainList&) = delete;
    QueueMainList& operator=(const QueueMainList&) = delete;

    gui::ListControl& List() { return list_; }
    const ButtonTracking& Tracking() const { return tracking_; }
    // The state a drawing reads now.
    MainListDrawState DrawState() const;

    // The preference "Use help tags".
    void SetHelpTagsEnabled(bool enabled) { helpTagsEnabled_ = enabled; }

    // The list's callbacks, also for calling them directly.
    void HandleNotification(gui::ItemID item, gui::ItemNotification message);
    OSStatus ItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                      bool setValue);
    std::string HelpTag(gui::ItemID item, gui::PropertyID property) const;

  private:
    void Install();
    void OpenedContainer(gui::ItemID item);
    void OpenedHost(gui::ItemID item, ConnectedHost& host);
    void UserToggledContainer(gui::ItemID item);
    void DoubleClicked();
    void ContextMenuChosen(const gui::MenuItem& item);
    ButtonEnvironment Environment();

    gui::ListControl& list_;
    std::function<std::string()> lastSearchText_;
    ButtonTracking tracking_;
    bool helpTagsEnabled_ = true;
};

}  // namespace zl
