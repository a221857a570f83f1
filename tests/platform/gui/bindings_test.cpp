/*
 * Covers the value layer behind the GUI bindings: controllers and dictionaries that are read and
 * written by key and tell observers the old and new value. The defaults controller holds edits
 * back until they are saved, and the array controller keeps a sorted view and a selection over its
 * content. Smaller tests fix the rules for placeholders, number conversion, caseless comparison
 * and named transformers. Observations last as long as their token, so the tests keep it while
 * they listen.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/gui/array_controller.h"
#include "platform/gui/key_value.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/gui/validating_dictionary.h"
#include "platform/gui/value_transformers.h"
#include "platform/prefs/preferences.h"

namespace zl::gui {
namespace {

// One call to an observer. It owns its key as a string because the callback gets just a view, and
// its equality lets whole lists of calls be compared.
struct Change {
    std::string key;
    Value oldValue;
    Value newValue;
    bool operator==(const Change&) const = default;
};

class UserDefaultsControllerTest : public ::testing::Test {
  protected:
    // The domain is handed to the defaults and these to the controller, so the members must be
    // declared in that order.
    UserDefaultsControllerTest() : defaults_(domain_), controller_(defaults_) {
        // "Queue Length" has a registered default of 6 and an initial value of 3, while "playlist
        // name" has an initial value alone. The tests use this to show which source wins.
        defaults_.RegisterDefaults({{"Queue Length", Value::Int32(6)}});
        domain_.Set("Share port", Value::Int32(2550));
        controller_.SetInitialValues(
            {{"Queue Length", Value::Int32(3)}, {"playlist name", Value::String("Zephlow")}});
        token_ =
            controller_.Observe("", [this](std::string_view key, const Value& o, const Value& n) {
                changes_.push_back({std::string(key), o, n});
            });
    }

    PreferenceDomain domain_{"com.quarnel.ControllerTest", PreferenceScope::CurrentUserAnyHost};
    UserDefaults defaults_;
    UserDefaultsController controller_;
    ObservationToken token_;
    std::vector<Change> changes_;
};

TEST_F(UserDefaultsControllerTest, EditsStayPendingUntilSaveAndObserversHearOldAndNew) {
    // A stored value is found first, then a registered default, then an initial value.
    EXPECT_EQ(controller_.ValueForKey("Share port"), Value::Int32(2550));
    EXPECT_EQ(controller_.ValueForKey("Queue Length"), Value::Int32(6));  // registered first
    EXPECT_EQ(controller_.ValueForKey("playlist name"), Value::String("Zephlow"));

    controller_.SetValueForKey("Share port", Value::Int32(2600));
    EXPECT_EQ(controller_.ValueForKey("Share port"), Value::Int32(2600));
    // The controller already answers 2600, but the domain keeps 2550 until Save.
    EXPECT_EQ(domain_.Copy("Share port"), Value::Int32(2550));
    EXPECT_TRUE(controller_.HasUnappliedChanges());

    controller_.Save();
    EXPECT_EQ(domain_.Copy("Share port"), Value::Int32(2600));
    EXPECT_FALSE(controller_.HasUnappliedChanges());
    // One entry in total: the edit was announced when it was made, and Save does not announce it
    // again.
    EXPECT_EQ(changes_,
              (std::vector<Change>{{"Share port", Value::Int32(2550), Value::Int32(2600)}}));
}

TEST_F(UserDefaultsControllerTest, ApplyingImmediatelyStoresEachEditAtOnce) {
    controller_.SetAppliesImmediately(true);
    controller_.SetValueForKey("Share port", Value::Int32(2600));
    // No Save is needed in this mode, and observers still hear the edit once.
    EXPECT_EQ(domain_.Copy("Share port"), Value::Int32(2600));
    EXPECT_FALSE(controller_.HasUnappliedChanges());
    EXPECT_EQ(changes_,
              (std::vector<Change>{{"Share port", Value::Int32(2550), Value::Int32(2600)}}));
}

TEST_F(UserDefaultsControllerTest, RevertDropsEditsAndRevertToInitialValuesEditsBack) {
    controller_.SetValueForKey("Share port", Value::Int32(2600));
    controller_.Revert();
    EXPECT_EQ(controller_.ValueForKey("Share port"), Value::Int32(2550));
    // Undoing is itself a change, so observers hear the same pair with old and new swapped. The
    // entry before it is the edit.
    EXPECT_EQ(changes_.back(), (Change{"Share port", Value::Int32(2600), Value::Int32(2550)}));

    controller_.RevertToInitialValues();
    EXPECT_EQ(controller_.ValueForKey("Queue Length"), Value::Int32(3));
    // Returning to the initial values is a pending edit like others: the controller shows 3 over
    // the registered 6, but the domain holds nothing until Save.
    EXPECT_EQ(domain_.Copy("Queue Length"), Value());
    controller_.Save();
    EXPECT_EQ(domain_.Copy("Queue Length"), Value::Int32(3));
}

TEST_F(UserDefaultsControllerTest, AnEndedObservationHearsNothing) {
    std::vector<Change> heard;
    {
        // The token lives in this inner scope, and its destruction at the closing brace ends the
        // observation.
        ObservationToken token = controller_.Observe(
            "setup type", [&](std::string_view key, const Value& o, const Value& n) {
                heard.push_back({std::string(key), o, n});
            });
        controller_.SetValueForKey("setup type", Value::Int32(2));
        // A change to another key, which this observer must not hear.
        controller_.SetValueForKey("Share port", Value::Int32(1));
    }
    controller_.SetValueForKey("setup type", Value::Int32(1));
    // The old value is empty because the key had no value in any source. The later change to 1 is
    // missing because the token was gone.
    EXPECT_EQ(heard, (std::vector<Change>{{"setup type", Value(), Value::Int32(2)}}));
}

// A distinct row type shows that WithDictionary and ArrayController work with subclasses; the
// inherited constructors are what allow it to be built that way.
class Row : public ValidatingDictionary {
  public:
    using ValidatingDictionary::ValidatingDictionary;
};

std::shared_ptr<Row> NamedRow(std::string name, int rank) {
    return ValidatingDictionary::WithDictionary<Row>(
        {{"name", Value::String(std::move(name))}, {"rank", Value::Int32(rank)}});
}

std::vector<std::string> Names(const std::vector<std::shared_ptr<Row>>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
        // Dereferences without a check, so a row passed here must have a string under "name".
        names.push_back(*row->ValueForKey("name").AsString());
    }
    return names;
}

TEST(ArrayController, SortsByItsDescriptorsAndTheSelectionFollowsItsRows) {
    ArrayController<Row> controller;
    controller.SetContent({NamedRow("beta", 1), NamedRow("Alpha", 2), NamedRow("gamma", 1)});
    // Rank comes first, descending, so "Alpha" with 2 leads. "beta" and "gamma" tie at 1 and are
    // ordered by name, ascending.
    controller.SetSortDescriptors({{"rank", false}, {"name", true, true}});
    EXPECT_EQ(Names(controller.ArrangedObjects()),
              (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    controller.SetSelectionIndexes({2});
    // The arranged list shares its rows with the content. Rank 5 puts "gamma" first after
    // Rearrange, and the selection moves with it from index 2 to 0.
    controller.ArrangedObjects()[2]->SetValueForKey("rank", Value::Int32(5));
    controller.Rearrange();
    EXPECT_EQ(Names(controller.ArrangedObjects()),
              (std::vector<std::string>{"gamma", "Alpha", "beta"}));
    EXPECT_EQ(controller.SelectionIndexes(), (std::vector<std::size_t>{0}));
    // Sorting affects the arranged view alone; the content keeps its order of insertion.
    EXPECT_EQ(Names(controller.Content()), (std::vector<std::string>{"beta", "Alpha", "gamma"}));
}

TEST(ArrayController, AddUsesTheNewObjectHookSelectsTheRowAndRunsTheAfterAddHook) {
    ArrayController<Row> controller;
    controller.SetSortDescriptors({{"name", true}});
    controller.SetContent({NamedRow("m", 0)});
    controller.newObject = [] { return NamedRow("a", 0); };
    int focused = 0;
    controller.didAddObject = [&] { ++focused; };

    controller.Add();
    // The new row is appended to the content at index 1 but sorts to index 0 in the view. The
    // selection counts positions in the view, hence 0.
    EXPECT_EQ(Names(controller.ArrangedObjects()), (std::vector<std::string>{"a", "m"}));
    EXPECT_EQ(Names(controller.Content()), (std::vector<std::string>{"m", "a"}));
    EXPECT_EQ(controller.SelectionIndexes(), (std::vector<std::size_t>{0}));
    EXPECT_EQ(focused, 1);
}

TEST(ArrayController, TheCanRemoveHookDecidesWhatRemoveDoes) {
    ArrayController<Row> controller;
    controller.SetContent({NamedRow("Guest", 0), NamedRow("bob", 0)});
    EXPECT_FALSE(controller.Remove());  // nothing selected
    controller.canRemove = [](const ArrayController<Row>& c) {
        // The check for an empty selection must come first, since calling front() on an empty list
        // is undefined.
        return !c.SelectedObjects().empty() &&
               *c.SelectedObjects().front()->ValueForKey("name").AsString() != "Guest";
    };
    controller.SetSelectionIndexes({0});
    // A selected row is not enough: the hook refuses "Guest", and the row stays.
    EXPECT_FALSE(controller.Remove());
    controller.SetSelectionIndexes({1});
    EXPECT_TRUE(controller.Remove());
    EXPECT_EQ(Names(controller.Content()), (std::vector<std::string>{"Guest"}));
}

TEST(ValidatingDictionary, SharesOrCopiesItsDictionaryAndTellsObserversOfSetsOnly) {
    auto held = std::make_shared<Dictionary>(Dictionary{{"domain", Value::String("a.com")}});
    // This object works on the held dictionary itself, while the next one takes its own copy, so
    // later writes to either do not show in the other.
    auto shared = ValidatingDictionary::WithMutableDictionary(held);
    auto copied = ValidatingDictionary::WithDictionary(*held);
    std::vector<Change> heard;
    ObservationToken token =
        shared->Observe("domain", [&](std::string_view key, const Value& o, const Value& n) {
            heard.push_back({std::string(key), o, n});
        });

    shared->SetValueForKey("domain", Value::String("b.com"));
    copied->SetValueForKey("domain", Value::String("c.com"));
    // Writes to the dictionary without telling observers, so "d.com" arrives in it but not in the
    // list of heard changes.
    shared->TakeStoredValueForKey("domain", Value::String("d.com"));
    EXPECT_EQ(held->at("domain"), Value::String("d.com"));
    EXPECT_EQ(copied->ValueForKey("domain"), Value::String("c.com"));
    EXPECT_EQ(heard,
              (std::vector<Change>{{"domain", Value::String("a.com"), Value::String("b.com")}}));
}

TEST(KeyValue, ArrayWithObjectsForKeyPutsAPlaceholderOrLeavesThePlaceOut) {
    // The middle row lacks the key, so each call below shows what happens to its place.
    std::vector<std::shared_ptr<ValidatingDictionary>> rows = {
        ValidatingDictionary::WithDictionary({{"domain", Value::String("a")}}),
        ValidatingDictionary::WithDictionary({}),
        ValidatingDictionary::WithDictionary({{"domain", Value::String("b")}})};
    EXPECT_EQ(ArrayWithObjectsForKey(rows, "domain"),
              (Array{Value::String("a"), Value(), Value::String("b")}));
    // With the flag set the gap is closed, so positions in the result no longer match the rows.
    EXPECT_EQ(ArrayWithObjectsForKey(rows, "domain", true),
              (Array{Value::String("a"), Value::String("b")}));
    // The last argument replaces the empty value as the placeholder.
    EXPECT_EQ(ArrayWithObjectsForKey(rows, "domain", false, Value::Int32(0)),
              (Array{Value::String("a"), Value::Int32(0), Value::String("b")}));
}

// Real numbers are cut toward zero, so -1.5 gives -1. Strings skip leading spaces and stop at the
// first character that is not a digit, so "  42abc" gives 42. Too large a number in a string stops
// at INT_MAX, but a 64-bit integer keeps its low 32 bits, so 0x100000005 gives 5.
TEST(KeyValue, IntegerValueOfFollowsThePlatformsConversion) {
    const struct {
        Value value;
        std::int32_t expected;
    } cases[] = {
        {Value(), 0},
        {Value::Int32(-90), -90},
        {Value::Real(59.9), 59},
        {Value::Real(-1.5), -1},
        {Value::Boolean(true), 1},
        {Value::String("  42abc"), 42},
        {Value::String("-7"), -7},
        {Value::String("x"), 0},
        {Value::String("99999999999"), INT_MAX},
        {Value::Int64(0x100000005), 5},
        {Value::MakeArray(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntegerValueOf(c.value), c.expected);
    }
}

TEST(KeyValue, CaseInsensitiveComparisonFoldsUnicodeCase) {
    EXPECT_TRUE(EqualsCaseInsensitive("Example.COM", "example.com"));
    // The UTF-8 bytes of an accented word in upper and lower case: folding must reach beyond
    // ASCII.
    EXPECT_TRUE(EqualsCaseInsensitive("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));
    // By bytes "B" sorts before "a", so a negative result requires folding. Just the sign is
    // checked, not the amount.
    EXPECT_LT(CompareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_LT(CompareCaseInsensitive("ab", "abc"), 0);
}

TEST(ValueTransformers, NegationIsRegisteredAndANameTakesTheLastTransformer) {
    auto negate = ValueTransformerForName(kNegateBooleanTransformerName);
    ASSERT_TRUE(negate);
    EXPECT_EQ(negate->TransformedValue(Value::Boolean(true)), Value::Boolean(false));
    EXPECT_EQ(negate->ReverseTransformedValue(Value::Boolean(false)), Value::Boolean(true));
    // An empty value counts as false, so its negation is true.
    EXPECT_EQ(negate->TransformedValue(Value()), Value::Boolean(true));
    EXPECT_EQ(ValueTransformerForName("nothing"), nullptr);

    SetValueTransformer("mine", negate);
    // The registry hands back the same transformer object that was stored under the name.
    EXPECT_EQ(ValueTransformerForName("mine"), negate);
}

// The whole title must match; neither a repeated hyphen nor a leading space is tolerated.
TEST(SeparatorTitle, OnlyASingleHyphen) {
    EXPECT_TRUE(IsSeparatorTitle("-"));
    EXPECT_FALSE(IsSeparatorTitle("--"));
    EXPECT_FALSE(IsSeparatorTitle(" -"));
}

}  // namespace
}  // namespace zl::gui
