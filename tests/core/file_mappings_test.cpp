/*
 * Checks how a plugin's list of file types becomes entries in the stored extension mapping, and
 * what is reported when the list can't be read. The fixture installs a window service that records
 * alerts and prepares a bundle folder under the home folder. The install tests write, leave out or
 * damage the type file there, run the installation, and judge it by the mapping on disk and the
 * recorded alerts. The repair test looks only at the preference left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_mappings.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/files/standard_folders.h"
#include "platform/internetconfig/map_entries.h"
#include "platform/internetconfig/mapping_store.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/resources/resource_file.h"
#include "platform/resources/string_list.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

struct AlertRecorder : NullWindows {
    std::vector<std::string> shown;
    void RunModalAlert(std::string_view text) override { shown.emplace_back(text); }
};

class FileMappingsTest : public ::testing::Test {
  protected:
    // The recorder goes into the set before the set is installed, so alerts reach it. Only the
    // folders above the type file are made, so a test that writes nothing runs with the file
    // missing.
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(alerts_);
        InstallServices(services);
        bundle_ = StandardFolder(StandardFolderKind::Home) / kBrowserPluginName;
        fs::create_directories((bundle_ / kPluginTypeFileInPlugin).parent_path());
    }
    // The strings alternate between a type and its comma-separated extensions. A failed ASSERT
    // leaves only this helper, not the calling test.
    void WriteTypes(const std::vector<std::string>& pairs) {
        ResourceFile file;
        file.Add({kStringListResourceType, kPluginTypesResourceID, std::nullopt, 0,
                  MakeStringList(pairs)});
        ASSERT_EQ(file.Write(bundle_ / kPluginTypeFileInPlugin), noErr);
    }
    // EXPECT is used because ASSERT needs a function returning void.
    std::vector<ic::MapEntryView> Entries() const {
        Bytes mapping;
        EXPECT_EQ(ic::ReadMapping(mapping), noErr);
        return ic::ListMapEntries(mapping);
    }

    std::shared_ptr<AlertRecorder> alerts_ = std::make_shared<AlertRecorder>();
    fs::path bundle_;
};

TEST_F(FileMappingsTest, EveryExtensionOfEveryTypeIsClaimedInListOrder) {
    WriteTypes({"application/zip", "zip", "application/x-gzip", "gz,tgz"});
    InstallPluginFileMappings(bundle_);
    const auto entries = Entries();
    // One extension for zip plus two from "gz,tgz" give three.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].extension, ".zip");
    EXPECT_EQ(entries[1].extension, ".gz");
    EXPECT_EQ(entries[2].extension, ".tgz");
    EXPECT_EQ(entries[2].mimeType, "application/x-gzip");
    EXPECT_EQ(entries[2].totalLength - entries[2].extendedOffset, 50u);

    Bytes installed;
    ASSERT_EQ(ic::ReadMapping(installed), noErr);
    RestoreAllTypeData();
    Bytes restored;
    ASSERT_EQ(ic::ReadMapping(restored), noErr);
    ASSERT_EQ(restored.size(), installed.size());
    EXPECT_NE(restored, installed);  // handler 2 became 4
    EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(FileMappingsTest, NoTypeFileChangesNothingAndADamagedOneIsReported) {
    InstallPluginFileMappings(bundle_);
    EXPECT_FALSE(fs::exists(ic::MappingFile()));
    EXPECT_TRUE(alerts_->shown.empty());

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next installation reads it.
    std::ofstream(bundle_ / kPluginTypeFileInPlugin)
        << "not a resource file at all, but long enough";
    InstallPluginFileMappings(bundle_);
    EXPECT_FALSE(fs::exists(ic::MappingFile()));
    EXPECT_EQ(alerts_->shown, std::vector<std::string>{"Could not open the plugin file"});
}

TEST_F(FileMappingsTest, TheRepairOnlyNotesThatNothingIsPatched) {
    RepairFoundationMIMEString();
    EXPECT_EQ(PreferenceDomain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost)
                  .Copy("safari fix removed"),
              Value::Boolean(true));
}

}  // namespace
}  // namespace zl
