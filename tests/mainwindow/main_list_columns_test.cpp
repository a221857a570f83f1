#include "mainwindow/main_list_columns.h"

#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QTreeView>
#include <fstream>

#include "platform/gui/localized_strings.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

std::vector<gui::PropertyID> Order(const gui::ListControl& list) {
    std::vector<gui::PropertyID> order;
    for (int i = 0; i < list.ColumnCount(); ++i) {
        order.push_back(list.ColumnAt(i));
    }
    return order;
}

std::vector<gui::PropertyID> Properties(const std::vector<FactoryColumn>& set) {
    std::vector<gui::PropertyID> out;
    for (const auto& column : set) {
        out.push_back(column.property);
    }
    return out;
}

TEST(MainListColumns, FactorySetsOfTheBuiltInContainers) {
    using V = std::vector<gui::PropertyID>;
    EXPECT_EQ(Properties(FactoryColumnSet(1)), (V{1025, 1026, 1028, 1027, 1034}));
    EXPECT_EQ(Properties(FactoryColumnSet(2)), (V{1025, 1026, 1027, 1035}));
    EXPECT_EQ(Properties(FactoryColumnSet(4)), (V{1025, 1026, 1027, 1035}));
    EXPECT_EQ(Properties(FactoryColumnSet(7)), (V{2050, 2051, 2048, 2049, 2052}));
    EXPECT_EQ(Properties(FactoryColumnSet(20)), (V{1025, 1026, 1028, 1027, 1034, 7024}));
    EXPECT_EQ(Properties(FactoryColumnSet(22)), (V{1025, 1026, 1027, 8024, 7024}));
    EXPECT_EQ(Properties(FactoryColumnSet(21)), (V{1025, 1027, 3072}));
    EXPECT_EQ(FactoryColumnSet(0x100000),
              (std::vector<FactoryColumn>{{1025}, {1026}, {1027}, {1035, 100}, {1037}}));
    EXPECT_EQ(Properties(WideFactoryColumnSet(1)),
              (V{1025, 1026, 1027, 1028, 1029, 1032, 1031, 1034, 1035, 1036}));
    EXPECT_EQ(WideFactoryColumnSet(2),
              (std::vector<FactoryColumn>{{1025}, {1027}, {1034}, {1035}, {1036, 120}}));
    EXPECT_EQ(WideFactoryColumnSet(22), FactoryColumnSet(22));
    EXPECT_EQ(FactorySortColumn(7), 2051u);
    EXPECT_EQ(FactorySortColumn(1), 1025u);
}

TEST(MainListColumns, BuildersPlaceTheirColumns) {
    gui::ListControl list;
    for (auto property : {1025u, 1026u, 1027u}) {
        ASSERT_TRUE(AddMainListColumn(list, property));
    }
    AddCellButtonsColumn(list);
    AddPriorityColumn(list);
    EXPECT_EQ(Order(list), (std::vector<gui::PropertyID>{1038, 1039, 1025, 1026, 1027}));
    AddCellButtonsColumn(list);  // already there: nothing changes
    EXPECT_EQ(list.ColumnCount(), 5);
    EXPECT_FALSE(AddMainListColumn(list, 1030));

    gui::ListControl host;
    AddNameColumn(host);
    AddSizeColumn(host);
    AddConnectedAsColumn(host);
    AddIconButtonColumn(host);
    EXPECT_EQ(Order(host), (std::vector<gui::PropertyID>{9216, 1025, 1027, 3072}));
    EXPECT_EQ(host.ColumnWidth(9216), 28);
}

TEST(MainListColumns, HeaderSettingsFollowTheTable) {
    const auto status = MainListColumnSpec(1026);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, gui::CellKind::kCustom);
    EXPECT_EQ(status->flags, gui::kColumnSelection | gui::kColumnMovable | gui::kColumnSortable);
    EXPECT_EQ(status->minimumWidth, 40);
    EXPECT_EQ(status->maximumWidth, 250);
    EXPECT_EQ(status->justification, gui::HAlign::kCenter);
    const auto noc = MainListColumnSpec(1031);
    EXPECT_EQ(noc->titleOffset, -8);
    EXPECT_EQ(MainListColumnSpec(1025)->flags, 0xF0001u);
    EXPECT_FALSE(MainListColumnSpec(1038)->flags);
    EXPECT_FALSE(MainListColumnSpec(9999));
}

TEST(MainListColumns, TitlesAreLocalizedButTheSigns) {
    const auto table = test::SandboxRoot() / "Localizable.strings";
    std::ofstream(table) << "\"Name\" = \"Nom\";\n\"%\" = \"pour cent\";\n\"!\" = \"bang\";\n";
    ASSERT_TRUE(gui::LoadStringTable(table));
    EXPECT_EQ(MainListColumnSpec(1025)->title, "Nom");
    EXPECT_EQ(MainListColumnSpec(1033)->title, "%");
    EXPECT_EQ(MainListColumnSpec(1039)->title, "!");
    EXPECT_EQ(MainListColumnSpec(1027)->title, "Size");
    gui::ClearStringTable();
}

TEST(MainListColumns, TheCustomNameColumnShowsNothingForAnyRow) {
    gui::ListControl list;
    AddCustomNameColumn(list);
    gui::ListCallbacks callbacks;
    callbacks.itemData = [](gui::ItemID, gui::PropertyID, gui::ItemData& data, bool) {
        data.text = "never shown";
        return noErr;
    };
    list.SetCallbacks(callbacks);
    list.AddItems(gui::kNoItem, {1});
    auto* model = list.View()->model();
    EXPECT_FALSE(model->data(model->index(0, 0, {})).isValid());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
}

}  // namespace
}  // namespace zl
