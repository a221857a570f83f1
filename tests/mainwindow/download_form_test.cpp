// The Add and Edit Download forms turned into queued and edited downloads, as tables of the
// cases the dialogs meet.
#include "mainwindow/download_form.h"

#include <gtest/gtest.h>

#include "core/file_helpers.h"
#include "core/preferences.h"
#include "queue/add_urls.h"
#include "tests/queue/queue_fixture.h"

namespace zl {
namespace {

class DownloadFormTest : public test::QueueTest {};

std::vector<std::string> URLsOf(const MirrorList& list) {
    std::vector<std::string> urls;
    for (const Mirror& mirror : list) {
        urls.push_back(mirror.url.Text());
    }
    return urls;
}

TEST(DownloadFormRules, ActionItemsAndPrioritiesMapBothWays) {
    const std::vector<std::string> scripts = {"Backup", "Notify"};
    const struct {
        int item;
        std::int32_t action;
        const char* script;
    } actions[] = {{1, 0, ""}, {2, 1, ""}, {3, 2, ""},       {4, 4, ""},      {5, 6, ""},
                   {6, 7, ""}, {7, 3, ""}, {8, 5, "Backup"}, {9, 5, "Notify"}};
    for (const auto& a : actions) {
        const DownloadAction action = ActionFromItem(a.item, a.script);
        EXPECT_EQ(action.completionType, a.action) << a.item;
        EXPECT_EQ(action.script.value_or(""), a.script) << a.item;
        EXPECT_EQ(ItemFromAction(a.action, a.script, scripts), a.item) << a.item;
    }
    EXPECT_EQ(ItemFromAction(5, "Gone", scripts), 1);
    for (const auto& [item, priority] : std::vector<std::pair<int, std::int32_t>>{
             {1, kPriorityLow}, {2, kPriorityNormal}, {3, kPriorityHigh}}) {
        EXPECT_EQ(PriorityFromItem(item), priority);
        EXPECT_EQ(ItemFromPriority(priority), item);
    }
}

TEST(DownloadFormRules, TheFieldsAreReadAsTheDialogsReadThem) {
    EXPECT_EQ(RefererFromText("http://a.b/"), "http://a.b/");
    EXPECT_EQ(RefererFromText("http://ab"), std::nullopt);  // no dot
    EXPECT_EQ(RefererFromText("a.b/c"), std::nullopt);      // short
    EXPECT_EQ(RefererFromText("http://a.b/x y"), "http://a.b/x%20y");

    EXPECT_EQ(
        URLLinesFromText("http://a.test/1\r\n  http:// b.test/ 2 \rshort\nftp://c.test/{a,b}"),
        (std::vector<std::string>{"http://a.test/1", "http://b.test/2", "ftp://c.test/{a,b}"}));

    const struct {
        const char* text;
        std::int32_t add;
        std::int32_t edit;
    } connections[] = {{"0", 5, 0}, {"40", 5, 32}, {"7", 7, 7}, {"", 5, 0}, {"32", 32, 32}};
    for (const auto& c : connections) {
        EXPECT_EQ(AddDialogConnections(c.text, 5), c.add) << c.text;
        EXPECT_EQ(EditDialogConnections(c.text), c.edit) << c.text;
    }
    EXPECT_EQ(AddDialogPosition("4", 3), 0);  // count plus one: the end
    EXPECT_EQ(AddDialogPosition("2", 3), 2);
}

TEST(DownloadFormRules, LinesAreDownloadsOrMirrorsAndPatternsExpand) {
    const std::vector<std::string> two = {"http://a.test/f", "http://b.test/f"};
    EXPECT_EQ(MirrorListsFromLines(two, true, std::nullopt).size(), 2u);
    const auto mirrors = MirrorListsFromLines(two, false, std::string("http://ref.test/"));
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(URLsOf(mirrors[0]), two);
    EXPECT_EQ(*mirrors[0][1].Referer(), "http://ref.test/");

    const auto expanded =
        MirrorListsFromLines({"http://a.test/{x,y}/f[1-3].bin"}, true, std::nullopt);
    ASSERT_EQ(expanded.size(), 6u);
    EXPECT_EQ(expanded[0][0].url.Text(), "http://a.test/x/f1.bin");
    EXPECT_EQ(expanded[5][0].url.Text(), "http://a.test/y/f3.bin");
    // One line in mirror mode still expands; past the cap nothing is made.
    EXPECT_EQ(MirrorListsFromLines({"http://a.test/[1-2]"}, false, std::nullopt).size(), 2u);
    EXPECT_TRUE(MirrorListsFromLines({"http://a.test/[00001-99999]"}, true, std::nullopt).empty());
}

TEST_F(DownloadFormTest, TheAddFormQueuesItsDownloads) {
    AddDownloadForm form;
    EXPECT_EQ(AddDownloadsFromForm(form), 0);  // empty: nothing, no alert
    EXPECT_TRUE(windows_->alerts.empty());

    form.urls = "http://a.test/one.iso\nhttp://b.test/one.iso";
    form.oneDownloadPerLine = false;
    form.connections = "3";
    form.priorityItem = 3;
    form.actionItem = 5;
    form.referer = "http://page.test/";
    form.chosenName = "renamed.iso";
    ASSERT_EQ(AddDownloadsFromForm(form), 1);
    const DownloadQueueElement& one = *FindElement(gQueueOrder.back());
    EXPECT_EQ(one.mirrors.size(), 2u);
    EXPECT_EQ(one.connections, 3);
    EXPECT_EQ(one.priority, kPriorityHigh);
    EXPECT_EQ(one.completionType, 6);
    EXPECT_EQ(one.name, "renamed.iso");
    EXPECT_TRUE(one.flags.Has(ElementFlag::kNameChosen));
    EXPECT_EQ(*one.mirrors[0].Referer(), "http://page.test/");

    windows_->rows.clear();
    AddDownloadForm many;
    many.urls = "http://a.test/part[1-6].bin";
    many.position = "1";
    EXPECT_EQ(AddDownloadsFromForm(many), 6);
    EXPECT_TRUE(windows_->rows.empty());  // not revealed one by one
    EXPECT_EQ(gQueueOrder.size(), 7u);
    EXPECT_EQ(FindElement(gQueueOrder.front())->name, "part1.bin");
    for (std::size_t i = 0; i < gQueueOrder.size(); ++i) {
        EXPECT_EQ(FindElement(gQueueOrder[i])->queuePosition, static_cast<std::int32_t>(i + 1));
    }

    AddDownloadForm refused;
    refused.urls = "gopher://a.test/x";
    EXPECT_EQ(AddDownloadsFromForm(refused), 0);
    EXPECT_EQ(windows_->alerts, std::vector<std::string>{kInvalidSchemeMessage});
}

TEST_F(DownloadFormTest, AnEditRoundTripsTheDownloadsFields) {
    Add("http://a.test/first.bin");
    DownloadQueueElement& element = Add("http://u.test/data.bin");
    element.completionType = 6;  // sleep
    element.priority = kPriorityLow;
    element.connections = 4;
    const std::vector<std::string> scripts = {"Backup"};
    EditDownloadForm form = EditFormFromElement(element, scripts);
    EXPECT_EQ(form.urls, "http://u.test/data.bin");
    EXPECT_EQ(form.actionItem, 5);
    EXPECT_EQ(form.priorityItem, 1);
    EXPECT_EQ(form.position, "2");
    EXPECT_EQ(form.connections, "4");

    // Unchanged, it stays as it was.
    ASSERT_EQ(ApplyEditDownloadForm(element.uid, form), EditResult::kApplied);
    EXPECT_EQ(element.completionType, 6);
    EXPECT_EQ(element.priority, kPriorityLow);
    EXPECT_EQ(element.name, "data.bin");

    form.urls = "http://u.test/other.bin\rhttp://v.test/other.bin";
    form.referer = "short";
    form.connections = "40";
    form.position = "1";
    form.actionItem = 8;
    form.actionTitle = "Backup";
    form.useAuth = true;
    form.user = "ann";
    form.password = "pw";
    ASSERT_EQ(ApplyEditDownloadForm(element.uid, form), EditResult::kApplied);
    EXPECT_EQ(URLsOf(element.mirrors),
              (std::vector<std::string>{"http://u.test/other.bin", "http://v.test/other.bin"}));
    EXPECT_EQ(*element.mirrors[0].Referer(), "");
    EXPECT_EQ(element.domains, (std::vector<std::string>{"u.test", "v.test"}));
    EXPECT_EQ(element.name, "other.bin");
    EXPECT_EQ(element.connections, 32);
    EXPECT_EQ(element.queuePosition, 1);
    EXPECT_EQ(element.completionType, 5);
    EXPECT_EQ(element.completion, "Backup");
    EXPECT_TRUE(element.useAuth);
    EXPECT_EQ(element.authUser, "ann");
    EXPECT_EQ(EditFormFromElement(element, scripts).actionItem, 8);

    form.nameChosen = true;
    form.name = "mine.bin";
    ASSERT_EQ(ApplyEditDownloadForm(element.uid, form), EditResult::kApplied);
    EXPECT_EQ(element.name, "mine.bin");
    EXPECT_TRUE(element.flags.Has(ElementFlag::kNameChosen));
}

TEST_F(DownloadFormTest, AnEditThatCannotBeAppliedLeavesTheDownloadAsItWas) {
    DownloadQueueElement& element = Add("http://u.test/data.bin");
    element.editing = true;
    EditDownloadForm form = EditFormFromElement(element, {});
    form.urls = "gopher://u.test/x";
    EXPECT_EQ(ApplyEditDownloadForm(element.uid, form), EditResult::kInvalidScheme);
    EXPECT_EQ(windows_->alerts, std::vector<std::string>{kInvalidSchemeMessage});
    form.urls = "no url";
    EXPECT_EQ(ApplyEditDownloadForm(element.uid, form), EditResult::kNoMirrors);
    EXPECT_EQ(ApplyEditDownloadForm(element.uid + 1, form), EditResult::kElementGone);
    EXPECT_EQ(element.mirrors[0].url.Text(), "http://u.test/data.bin");
    EXPECT_TRUE(element.editing);
}

}  // namespace
}  // namespace zl
