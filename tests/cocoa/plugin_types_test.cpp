/*
 * Checks how extension mappings become the table of MIME types a browser plug-in claims, and how
 * that table is written to and read from the type file inside the installed plug-in. Mappings are
 * edited in the preferences, grouped by type, and written only if they differ from an earlier
 * snapshot or the plug-in is outdated. Reading goes the other way and sets the enabled flags from
 * the installed file. The file tests work on a fake plug-in built in a sandbox, with a window
 * service that records alerts.
 */
#include "cocoa/plugin_types.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cocoa/preference_lists.h"
#include "core/cocoa_bridge.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/files/standard_folders.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/prefs/user_defaults.h"
#include "platform/resources/string_list.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

using M = std::shared_ptr<ExtensionMapping>;

M Mapping(std::string description, std::string extension, std::string mimetypes,
          bool enabled = true) {
    return ExtensionMapping::mappingWithDescription(std::move(description), std::move(extension),
                                                    std::move(mimetypes), enabled);
}

TEST(PluginMimeTable, TypesSharedByMappingsCollectTheirExtensions) {
    // Types stand in order of first appearance. The second mapping adds its extension to the
    // existing octet-stream entry, giving "dmg,exe", but the description stays that of the first
    // mapping.
    const auto table = BuildPluginMimeTable(
        {Mapping("Disk Image", "dmg", "application/x-diskcopy, application/octet-stream"),
         Mapping("Windows executable", "exe", "application/octet-stream")});
    EXPECT_EQ(table,
              (std::vector<PluginMimeType>{{"application/x-diskcopy", "dmg", "Disk Image"},
                                           {"application/octet-stream", "dmg,exe", "Disk Image"}}));
}

TEST(PluginMimeTable, BlanksLineEndsAndShortPiecesAreLeftOut) {
    // A new mapping is enabled by default, so this one is left out for its missing description and
    // extension, not for being off.
    auto incomplete = std::make_shared<ExtensionMapping>();
    incomplete->setMimetypes("text/x-none");
    // Pieces are split at commas and trimmed. Blank pieces and the short ones "ab" and "x" are
    // dropped, which leaves two types for "Two".
    const auto table = BuildPluginMimeTable(
        {Mapping("Two", "two", " audio/a ,\r\n audio/b,  ,ab,x,"),
         Mapping("Off", "off", "video/off", false), incomplete, Mapping("No types", "none", "")});
    EXPECT_EQ(table,
              (std::vector<PluginMimeType>{{"audio/a", "two", "Two"}, {"audio/b", "two", "Two"}}));
    EXPECT_TRUE(BuildPluginMimeTable({Mapping("Off", "off", "video/off", false)}).empty());
}

TEST(ExtensionMappings, ThePreferenceFormatKeepsCompleteMappingsOnly) {
    const Array stored{Value::MakeDictionary({{"description", Value::String("PDF document")},
                                              {"extension", Value::String("pdf")},
                                              {"mimetypes", Value::String("application/pdf")}}),
                       Value::MakeDictionary({{"extension", Value::String("half")}})};
    // Reading keeps the half-filled dictionary as a mapping; it is writing that drops it, so two
    // go in and one comes out.
    const ExtensionMappings mappings = arrayOfExtensionMappingsWithArrayOfDictionaries(stored);
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_FALSE(mappings[0]->enabled());  // "enabled" missing reads as off
    EXPECT_FALSE(mappings[1]->IsComplete());
    mappings[0]->setEnabled(true);
    EXPECT_EQ(arrayOfDictionariesWithArrayOfExtensionMappings(mappings),
              (Array{Value::MakeDictionary({{"description", Value::String("PDF document")},
                                            {"extension", Value::String("pdf")},
                                            {"mimetypes", Value::String("application/pdf")},
                                            {"enabled", Value::Boolean(true)}})}));
    // A mapping made in code starts enabled, unlike one read from a dictionary without that key.
    const ExtensionMapping fresh;
    EXPECT_TRUE(fresh.enabled());
    EXPECT_EQ(fresh.typeDescription(), "");
}

TEST(ExtensionMappings, TheSummaryFollowsExtensionAndEnabled) {
    auto mapping = Mapping("Zip archive", "zip", "application/zip");
    std::vector<Value> summaries;
    // The observed key is derived: it has no setter here, yet changing either the extension or the
    // enabled flag must notify its observers.
    gui::ObservationToken token = mapping->Observe(
        "stringIfEnabled",
        [&](std::string_view, const Value&, const Value& now) { summaries.push_back(now); });
    mapping->setExtension("zipx");
    mapping->setEnabled(false);
    // Switching the mapping off reports an empty string, not a null value.
    EXPECT_EQ(summaries, (std::vector<Value>{Value::String("zipx; "), Value::String("")}));
}

TEST(ExtensionMappings, AnExtensionLosesOneLeadingDotAndMustBeNew) {
    PreferenceLists lists;
    lists.pluginTypes.SetContent({Mapping("PDF document", "pdf", "application/pdf")});
    OpenPreferenceListsScope open(lists);
    const struct {
        const char* typed;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {".zip", "zip"},    {"..zip", ".zip"},
        {" .zip ", ".zip"},  // the dot test comes before trimming
        {" tgz\n", "tgz"},  {"PDF", nullptr},
        {".pdf", nullptr},
    };
    for (const auto& c : cases) {
        // A new mapping for each row, outside the open list, keeps an accepted extension from
        // clashing with later rows.
        ExtensionMapping mapping;
        const auto error = gui::SetValidatedValue(mapping, "extension", Value::String(c.typed));
        if (c.stored) {
            EXPECT_FALSE(error) << c.typed;
            EXPECT_EQ(mapping.extension(), c.stored);
        } else {
            ASSERT_TRUE(error) << c.typed;
            // The message quotes the text after its leading dot is removed but with its case kept:
            // "PDF" stays PDF, although it clashed with "pdf".
            EXPECT_EQ(error->localizedDescription,
                      "There is already an entry with the extension " +
                          std::string(c.typed[0] == '.' ? c.typed + 1 : c.typed));
        }
    }
    // The duplicate test does not exempt the row being edited, so setting a listed mapping's own
    // extension again is refused.
    EXPECT_TRUE(
        gui::SetValidatedValue(*lists.pluginTypes.Content()[0], "extension", Value::String("pdf")));
}

TEST(ExtensionMappings, EachListedExtensionEnablesTheFirstMappingWithIt) {
    const ExtensionMappings mappings{Mapping("A", "mp4", "video/mp4", false),
                                     Mapping("B", "mp4", "video/mp4", true),
                                     Mapping("C", "zip", "application/zip", true)};
    // The call sets the whole state, not just additions: A goes on as the first mp4, B goes off
    // although it has the same extension, and C goes off because it is not listed.
    setEnabledExtensions(mappings, {Value::String("mp4")});
    EXPECT_TRUE(mappings[0]->enabled());
    EXPECT_FALSE(mappings[1]->enabled());
    EXPECT_FALSE(mappings[2]->enabled());
    EXPECT_EQ(enabledExtensions(mappings), (Array{Value::String("mp4")}));
}

TEST(ExtensionMappings, DecliningTheComponentsKeepsTheEnabledExtensionsUntilTheyComeBack) {
    PreferenceDomain domain("com.quarnel.SetupTypeTest", PreferenceScope::CurrentUserAnyHost);
    UserDefaults defaults(domain);
    gui::UserDefaultsController controller(defaults);
    controller.SetValueForKey("setup type", Value::Int32(1));
    gui::ArrayController<ExtensionMapping> list;
    // Enabled mappings sort first, then by description. The order matters for the last check on
    // the arranged objects.
    list.SetSortDescriptors({{"enabled", false}, {"typeDescription", true}});
    list.SetContent({Mapping("A", "a", "x/a", false), Mapping("B", "b", "x/b", true)});
    // Starts equal to the stored setup type, so that the first change to 2 is seen as a change.
    // FollowSetupType keeps it up to date through the reference the lambda captures.
    std::int32_t lastSetupType = 1;
    gui::ObservationToken token =
        controller.Observe("setup type", [&](std::string_view, const Value&, const Value&) {
            FollowSetupType(controller, list, lastSetupType);
        });

    // Going from 1 to 2 saves the extensions enabled at that moment, here only "b".
    controller.SetValueForKey("setup type", Value::Int32(2));
    EXPECT_EQ(controller.ValueForKey("last enabled extensions"),
              Value::MakeArray({Value::String("b")}));
    // The enabled set is changed before the repeat. If the repeat saved again, the stored list
    // would become "a" and the earlier choice would be lost.
    setEnabledExtensions(list.Content(), {Value::String("a")});
    controller.SetValueForKey("setup type", Value::Int32(2));  // a repeat changes nothing
    EXPECT_EQ(controller.ValueForKey("last enabled extensions"),
              Value::MakeArray({Value::String("b")}));

    // Going back to 1 applies the saved list, so B is on and A is off again. Content keeps its
    // order A, B, while the arranged view puts B first.
    controller.SetValueForKey("setup type", Value::Int32(1));
    EXPECT_FALSE(list.Content()[0]->enabled());
    EXPECT_TRUE(list.Content()[1]->enabled());
    EXPECT_EQ(*list.ArrangedObjects()[0]->extension(), "b");  // rearranged
    EXPECT_EQ(lastSetupType, 1);
}

// The application's copy of the plug-in, made in the sandbox; a foreign resource in its type
// file must survive every rewrite.
class FakePluginFiles : public BrowserPluginFiles {
  public:
    // Builds the copy that installs are made from. bundled_ is declared last in the class but is
    // initialized before this body runs.
    FakePluginFiles() {
        const fs::path typeFile = bundled_ / kPluginTypeFileInPlugin;
        fs::create_directories(typeFile.parent_path());
        ResourceFile resources;
        resources.Add({FourCC("vers"), 1, std::nullopt, 0, Bytes{3, 0}});
        // No test mapping uses this type, so finding it in an installed file would show that the
        // shipped table had not been replaced.
        SetPluginMimeTypes(resources, {{"application/shipped", "shp", "Shipped"}});
        EXPECT_EQ(resources.Write(typeFile), noErr);
    }
    // The folder is the one that holds the plug-in. A missing plug-in counts as outdated, so a
    // first write installs without the flag being set.
    bool IsBrowserPluginOutdated(const fs::path& folder) override {
        return outdated || !fs::exists(folder / kBrowserPluginName);
    }
    OSStatus InstallFreshCopy(const fs::path& folder) override {
        ++installs;
        // The old copy has to go first, because fs::copy without an overwrite option fails on
        // files that already exist.
        fs::remove_all(folder / kBrowserPluginName);
        fs::copy(bundled_, folder / kBrowserPluginName, fs::copy_options::recursive);
        return noErr;
    }
    void RestorePluginFileMappings() override { mappingCalls.push_back("restore"); }
    // Keeps only the last path component, so expected calls do not depend on where the sandbox
    // lies.
    void InstallPluginFileMappings(const fs::path& plugin) override {
        mappingCalls.push_back("install " + plugin.filename().string());
    }

    bool outdated = false;
    int installs = 0;
    std::vector<std::string> mappingCalls;

  private:
    fs::path bundled_ = test::SandboxRoot() / "bundled" / kBrowserPluginName;
};

ResourceFile InstalledTypeFile() {
    ResourceFile resources;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
    // read the caller still gets a ResourceFile and its own checks go on.
    EXPECT_EQ(ResourceFile::Read(StandardFolder(StandardFolderKind::UserInternetPlugIns) /
                                     kBrowserPluginName / kPluginTypeFileInPlugin,
                                 resources),
              noErr);
    return resources;
}

class PluginTypeFileTest : public ::testing::Test {
  protected:
    // Only alerts are recorded; other window calls keep the behaviour of NullWindows. The text is
    // copied into a string because the view may not outlive the call.
    struct RecordingAlerts : NullWindows {
        void RunModalAlert(std::string_view text) override { shown.emplace_back(text); }
        std::vector<std::string> shown;
    };
    // Starts from the null services and replaces only the window service, so an alert raised by
    // the tested code ends up in alerts_.
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(alerts_);
        InstallServices(services);
    }
    // Takes the recorder out of the global services so that it does not stay installed for later
    // tests.
    void TearDown() override { InstallServices(NullServices()); }

    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    FakePluginFiles plugin_;
};

TEST_F(PluginTypeFileTest, AMissingPluginIsInstalledWithTheTableAndItsOtherResources) {
    const ExtensionMappings mappings = {Mapping("PDF document", "pdf", "application/pdf"),
                                        Mapping("Movie", "mov", "video/quicktime", false)};
    // The empty snapshot differs from the mappings, so there is something to write, and the
    // missing plug-in calls for a fresh install first.
    PluginTypeTable::writePluginData(mappings, {}, plugin_, false);

    EXPECT_EQ(plugin_.installs, 1);
    const ResourceFile installed = InstalledTypeFile();
    // The disabled movie mapping and the shipped type are both absent: the table is replaced as a
    // whole, while the foreign resource stays.
    EXPECT_EQ(GetPluginMimeTypes(installed),
              (std::vector<PluginMimeType>{{"application/pdf", "pdf", "PDF document"}}));
    ASSERT_TRUE(installed.Find(FourCC("vers"), 1));
    EXPECT_EQ(installed.Find(FourCC("vers"), 1)->data, (Bytes{3, 0}));
    // The old file mappings are restored before those of the new plug-in are installed.
    EXPECT_EQ(plugin_.mappingCalls,
              (std::vector<std::string>{"restore", std::string("install ") + kBrowserPluginName}));
    EXPECT_TRUE(alerts_->shown.empty());
    EXPECT_EQ(PluginTypeTable::getPluginTypes(false), (std::vector<std::string>{"pdf"}));
}

TEST_F(PluginTypeFileTest, TheFirstRunInstallWritesTheFactoryTable) {
    // InstallBrowserPlugin is given no mappings, so the default types are registered before it is
    // called.
    cocoasetup::registerDefaultPluginTypes();
    InstallBrowserPlugin(plugin_, false);
    const auto types = GetPluginMimeTypes(InstalledTypeFile());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(),
              (PluginMimeType{"application/x-stuffit", "sitx,sit", "Stuffit Archive"}));
    // Joined extensions come back as separate entries in table order: "sitx,sit" gives the first
    // two.
    EXPECT_EQ(PluginTypeTable::getPluginTypes(false),
              (std::vector<std::string>{"sitx", "sit", "bin", "bz2", "gz", "dmg", "tgz", "exe",
                                        "hqx", "zip", "tar", "urls"}));
}

TEST_F(PluginTypeFileTest, AnUnchangedTableIsWrittenOnlyWhenThePluginIsOutdated) {
    const ExtensionMappings mappings = {Mapping("PDF document", "pdf", "application/pdf")};
    PluginTypeTable::writePluginData(mappings, {}, plugin_, false);
    // Taken from the mappings just written, so the next call finds nothing changed and the install
    // count stays at 1.
    const Array snapshot = arrayOfDictionariesWithArrayOfExtensionMappings(mappings);

    PluginTypeTable::writePluginData(mappings, snapshot, plugin_, false);
    EXPECT_EQ(plugin_.installs, 1);
    plugin_.outdated = true;
    PluginTypeTable::writePluginData(mappings, snapshot, plugin_, false);
    EXPECT_EQ(plugin_.installs, 2);
    // Cleared so that the third install can only come from the changed mapping.
    plugin_.outdated = false;
    mappings[0]->setEnabled(false);
    PluginTypeTable::writePluginData(mappings, snapshot, plugin_, false);
    EXPECT_EQ(plugin_.installs, 3);
    // With its only mapping off, the table is still written, as an empty one, so the plug-in stops
    // claiming the type.
    EXPECT_TRUE(GetPluginMimeTypes(InstalledTypeFile()).empty());
}

TEST_F(PluginTypeFileTest, OpeningThePaneShowsWhatTheInstalledPluginClaims) {
    const ExtensionMappings mappings = {
        Mapping("Disk Image", "dmg", "application/octet-stream"),
        Mapping("Windows executable", "exe", "application/octet-stream"),
        Mapping("PDF document", "pdf", "application/pdf")};
    EXPECT_EQ(updatePluginDataFromPlugin(mappings, false).size(), 3u);
    // The snapshot still lists all three mappings, since being disabled does not make a mapping
    // incomplete.
    EXPECT_EQ(enabledExtensions(mappings), Array());  // nothing installed: all off

    mappings[0]->setEnabled(true);
    mappings[1]->setEnabled(true);
    PluginTypeTable::writePluginData(mappings, {}, plugin_, false);
    const ResourceFile installed = InstalledTypeFile();
    // List 128 holds type and extensions as alternating strings, and list 127 the descriptions.
    // The two mappings share one type, so there is one pair and one description.
    EXPECT_EQ(ReadStringList(installed.Find(kStringListResourceType, 128)->data),
              (std::vector<std::string>{"application/octet-stream", "dmg,exe"}));
    EXPECT_EQ(ReadStringList(installed.Find(kStringListResourceType, 127)->data),
              (std::vector<std::string>{"Disk Image"}));

    // Every flag is turned to the opposite of what was written, so the flags checked below can
    // only come from the installed file.
    for (const auto& mapping : mappings) {
        mapping->setEnabled(!mapping->enabled());
    }
    const Array snapshot = updatePluginDataFromPlugin(mappings, false);
    EXPECT_EQ(enabledExtensions(mappings), (Array{Value::String("dmg"), Value::String("exe")}));
    // The snapshot describes the mappings after the update, which makes it a valid base for a
    // later unchanged write.
    EXPECT_EQ(snapshot, arrayOfDictionariesWithArrayOfExtensionMappings(mappings));
}

TEST_F(PluginTypeFileTest, ATypeFileThatCannotBeReadIsReportedAndLeftAlone) {
    const fs::path typeFile = StandardFolder(StandardFolderKind::UserInternetPlugIns) /
                              kBrowserPluginName / kPluginTypeFileInPlugin;
    struct DamagingPlugin : FakePluginFiles {
        // Lets the normal install finish and then overwrites the type file, since an ofstream
        // truncates by default. Returning noErr makes the failure appear at the read that follows,
        // not at the install. The base name in the call keeps it from calling itself.
        OSStatus InstallFreshCopy(const fs::path& folder) override {
            FakePluginFiles::InstallFreshCopy(folder);
            std::ofstream(folder / kBrowserPluginName / kPluginTypeFileInPlugin) << "damaged";
            return noErr;
        }
    } damaging;
    EXPECT_EQ(PluginTypeTable::setPluginTypes({{"a/b", "ab", "AB"}}, damaging, false), mapReadErr);
    EXPECT_EQ(alerts_->shown, (std::vector<std::string>{"Could not open the plugin file"}));
    // The failed read ends the call before the file mappings are touched.
    EXPECT_TRUE(damaging.mappingCalls.empty());
    EXPECT_TRUE(PluginTypeTable::getPluginTypes(false).empty());
    EXPECT_TRUE(fs::exists(typeFile));
}

}  // namespace
}  // namespace zl
