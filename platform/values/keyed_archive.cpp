/*
 * Converts between a Value tree and the NSKeyedArchiver layout, a flat "$objects" list whose
 * entries refer to each other by index. Encoding walks the tree depth first, appends entries and
 * returns the root's index for "$top". Decoding starts at that index and follows references back
 * into a tree, with limits on depth and count and a check for cycles, since a file can hold any
 * reference. Both directions rely on index 0 meaning no value. The file functions add only the
 * property list reading and writing around this.
 */
#include "platform/values/keyed_archive.h"

#include <map>
#include <vector>

#include "platform/values/property_list.h"

namespace zl {

namespace {

constexpr const char* kClassKey = "$class";

// A reference is a dictionary with the single key "CF$UID", whose integer is a position in
// "$objects".
Value Uid(std::size_t index) {
    return Value::MakeDictionary({{"CF$UID", Value::Int64(static_cast<std::int64_t>(index))}});
}

std::optional<std::size_t> UidOf(const Value& value) {
    const Dictionary* dict = value.AsDictionary();
    // The shape must match exactly; a dictionary with further keys is not a reference.
    if (!dict || dict->size() != 1 || dict->begin()->first != "CF$UID") {
        return std::nullopt;
    }
    const auto n = dict->begin()->second.AsInteger();
    if (!n || *n < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*n);
}

// Builds the "$objects" list for one archive. Class entries are shared, but values are not: the
// same string met twice takes two slots.
class Encoder {
  public:
    // Takes index 0, which Add returns for None and the decoder turns back into None.
    Encoder() { objects_.push_back(Value::String("$null")); }

    // Appends `value` with all it contains and returns its index. For the array ["a", true] in a
    // new encoder, slot 1 is reserved, "a" goes to 2, true to 3 and the NSArray class to 4; slot 1
    // then gets references to 2 and 3 and class 4.
    std::size_t Add(const Value& value) {
        switch (value.Type()) {
            case ValueType::None:
                return 0;
            case ValueType::Boolean:
            case ValueType::Integer:
            case ValueType::Real:
            case ValueType::String:
            case ValueType::Data:
                return Push(value);
            case ValueType::Date:
                return Push(Value::MakeDictionary(
                    {{"NS.time", Value::Real(*value.AsDate())}, {kClassKey, ClassRef("NSDate")}}));
            case ValueType::Array: {
                // Taking the slot before the items are added puts a container ahead of its
                // contents. It is kept as an index because adding items can reallocate `objects_`.
                const std::size_t index = Reserve();
                Array refs;
                for (const Value& item : *value.AsArray()) {
                    refs.push_back(Uid(Add(item)));
                }
                // The right side is evaluated before `objects_[index]`, so ClassRef may still
                // append a class entry while the dictionary is built.
                objects_[index] =
                    Value::MakeDictionary({{"NS.objects", Value::MakeArray(std::move(refs))},
                                           {kClassKey, ClassRef("NSArray")}});
                return index;
            }
            case ValueType::Dictionary: {
                const std::size_t index = Reserve();
                Array keys;
                Array values;
                // Keys and values go into two parallel lists; the decoder pairs them again by
                // position.
                for (const auto& [key, item] : *value.AsDictionary()) {
                    keys.push_back(Uid(Add(Value::String(key))));
                    values.push_back(Uid(Add(item)));
                }
                objects_[index] =
                    Value::MakeDictionary({{"NS.keys", Value::MakeArray(std::move(keys))},
                                           {"NS.objects", Value::MakeArray(std::move(values))},
                                           {kClassKey, ClassRef("NSDictionary")}});
                return index;
            }
            case ValueType::Object: {
                const std::size_t index = Reserve();
                const ArchivedObject& object = *value.AsObject();
                Dictionary coded;
                for (const auto& [key, item] : object.keys) {
                    // A key without a value is dropped, so it is absent after decoding instead of
                    // present as None.
                    if (item.IsNone()) {
                        continue;
                    }
                    // Inside an object these types are stored in place, whereas in arrays and
                    // dictionaries they get a slot and a reference. Strings, dates and containers
                    // are references in both.
                    const bool inlineScalar =
                        item.Type() == ValueType::Boolean || item.Type() == ValueType::Integer ||
                        item.Type() == ValueType::Real || item.Type() == ValueType::Data;
                    coded.insert_or_assign(key, inlineScalar ? item : Uid(Add(item)));
                }
                coded.insert_or_assign(kClassKey, ClassRef(object.className));
                objects_[index] = Value::MakeDictionary(std::move(coded));
                return index;
            }
        }
        return 0;
    }

    // Moves the list out, so the encoder cannot be used for another archive afterwards.
    Value Finish(std::size_t root) {
        return Value::MakeDictionary({{"$archiver", Value::String("NSKeyedArchiver")},
                                      {"$version", Value::Int64(100000)},
                                      {"$top", Value::MakeDictionary({{"root", Uid(root)}})},
                                      {"$objects", Value::MakeArray(std::move(objects_))}});
    }

  private:
    std::size_t Push(Value value) {
        objects_.push_back(std::move(value));
        return objects_.size() - 1;
    }
    std::size_t Reserve() { return Push(Value()); }

    // Each class name gets one entry, added on first use and then found through `classes_`. The
    // superclass chain holds just the name and NSObject, whatever the real ancestry.
    Value ClassRef(const std::string& name) {
        auto it = classes_.find(name);
        if (it == classes_.end()) {
            Array chain{Value::String(name)};
            if (name != "NSObject") {
                chain.push_back(Value::String("NSObject"));
            }
            const std::size_t index = Push(Value::MakeDictionary(
                {{"$classname", Value::String(name)}, {"$classes", Value::MakeArray(chain)}}));
            it = classes_.emplace(name, index).first;
        }
        return Uid(it->second);
    }

    Array objects_;
    std::map<std::string, std::size_t> classes_;
};

// Rebuilds values from `objects`, which it holds by reference, so the archive must outlive the
// decoder. Every followed reference goes through Decode, where the limits are checked.
class Decoder {
  public:
    Decoder(const Array& objects, std::string* why) : objects_(objects), why_(why) {}

    bool Decode(std::size_t index, int depth, Value& out) {
        // Counts visits, not distinct entries: an entry referenced from two places is decoded
        // twice and counts twice. This bounds archives whose few entries refer to each other so
        // often that the tree would grow enormously.
        if (++count_ > kMaxArchiveValues) {
            return Fail("too many values");
        }
        if (depth > kMaxPropertyListDepth) {
            return Fail("nesting too deep");
        }
        if (index >= objects_.size()) {
            return Fail("reference out of range");
        }
        if (index == 0) {
            out = Value();
            return true;
        }
        if (active_.size() < objects_.size()) {
            active_.resize(objects_.size(), false);
        }
        // `active_` marks only the entries on the path from the root to here. Two siblings may
        // share an entry, but one that leads back to itself would recurse without end.
        if (active_[index]) {
            return Fail("cyclic reference");
        }
        active_[index] = true;
        const bool ok = DecodeObject(objects_[index], depth, out);
        active_[index] = false;
        return ok;
    }

  private:
    // Returns false so that callers can fail in one statement. They pass that result up without a
    // new text, so the innermost reason is the one reported.
    bool Fail(const char* text) {
        if (why_) {
            *why_ = text;
        }
        return false;
    }

    // A coded key: a reference is decoded, anything else is an inline scalar.
    bool DecodeField(const Value& field, int depth, Value& out) {
        // The only place where depth grows: the root is at 0, its items at 1, and so on.
        if (const auto ref = UidOf(field)) {
            return Decode(*ref, depth + 1, out);
        }
        // Containers must be entries of their own, reached by reference, so their nesting passes
        // through the checks in Decode.
        if (field.Type() == ValueType::Dictionary || field.Type() == ValueType::Array) {
            return Fail("unexpected inline collection");
        }
        out = field;
        return true;
    }

    bool DecodeRefs(const Array* refs, int depth, Array& out) {
        // A missing list is an error, while an empty one gives an empty collection.
        if (!refs) {
            return Fail("collection without items");
        }
        for (const Value& ref : *refs) {
            Value item;
            if (!DecodeField(ref, depth, item)) {
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }

    bool DecodeObject(const Value& object, int depth, Value& out) {
        const Dictionary* dict = object.AsDictionary();
        if (!dict) {
            if (object.Type() == ValueType::Array) {
                return Fail("bare array in objects");
            }
            // Strings, numbers and other plain values are stored without a class and taken as they
            // are.
            out = object;
            return true;
        }
        // "$class" refers to an entry whose "$classname" selects the branch below. The "$classes"
        // chain is not consulted, so a subclass of NSArray becomes a generic object.
        const Value* classRef = object.Find(kClassKey);
        const auto classIndex = classRef ? UidOf(*classRef) : std::nullopt;
        if (!classIndex || *classIndex >= objects_.size()) {
            return Fail("object without class");
        }
        const std::string* name =
            objects_[*classIndex].AsDictionary()
                ? FindString(*objects_[*classIndex].AsDictionary(), "$classname")
                : nullptr;
        if (!name) {
            return Fail("class without name");
        }
        // Sets become arrays in stored order and mutable kinds lose that distinction, so encoding
        // the result again writes NSArray.
        if (*name == "NSArray" || *name == "NSMutableArray" || *name == "NSSet" ||
            *name == "NSMutableSet") {
            Array items;
            if (!DecodeRefs(FindArray(*dict, "NS.objects"), depth, items)) {
                return false;
            }
            out = Value::MakeArray(std::move(items));
            return true;
        }
        if (*name == "NSDictionary" || *name == "NSMutableDictionary") {
            Array keys;
            Array values;
            if (!DecodeRefs(FindArray(*dict, "NS.keys"), depth, keys) ||
                !DecodeRefs(FindArray(*dict, "NS.objects"), depth, values)) {
                return false;
            }
            // Checked before pairing, because the loop indexes `values` by the position of each
            // key.
            if (keys.size() != values.size()) {
                return Fail("dictionary keys and objects differ in count");
            }
            Dictionary entries;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const std::string* key = keys[i].AsString();
                if (!key) {
                    return Fail("dictionary key is not a string");
                }
                // If a key occurs twice, the later value wins.
                entries.insert_or_assign(*key, std::move(values[i]));
            }
            out = Value::MakeDictionary(std::move(entries));
            return true;
        }
        if (*name == "NSDate") {
            const auto time = FindReal(*dict, "NS.time");
            if (!time) {
                return Fail("date without time");
            }
            out = Value::Date(*time);
            return true;
        }
        // The encoder stores strings bare; this wrapped form is accepted as well, as is the one
        // for data below.
        if (*name == "NSString" || *name == "NSMutableString") {
            const std::string* text = FindString(*dict, "NS.string");
            if (!text) {
                return Fail("string without text");
            }
            out = Value::String(*text);
            return true;
        }
        if (*name == "NSData" || *name == "NSMutableData") {
            const Bytes* bytes = FindData(*dict, "NS.data");
            if (!bytes) {
                return Fail("data without bytes");
            }
            out = Value::Data(*bytes);
            return true;
        }
        // Any other class becomes an object with its name and decoded keys. A reference to index 0
        // gives a key whose value is None.
        Dictionary keys;
        for (const auto& [key, field] : *dict) {
            if (key == kClassKey) {
                continue;
            }
            Value value;
            if (!DecodeField(field, depth, value)) {
                return false;
            }
            keys.insert_or_assign(key, std::move(value));
        }
        out = Value::Object(*name, std::move(keys));
        return true;
    }

    const Array& objects_;
    std::string* why_;
    std::vector<bool> active_;
    std::size_t count_ = 0;
};

}  // namespace

OSStatus EncodeKeyedArchive(const Value& root, Value& archive) {
    Encoder encoder;
    const std::size_t index = encoder.Add(root);
    archive = encoder.Finish(index);
    return noErr;
}

OSStatus DecodeKeyedArchive(const Value& archive, Value& root, std::string* why) {
    const Dictionary* dict = archive.AsDictionary();
    const Array* objects = dict ? FindArray(*dict, "$objects") : nullptr;
    const Dictionary* top = dict ? FindDictionary(*dict, "$top") : nullptr;
    const Value* rootRef = top ? archive.Find("$top")->Find("root") : nullptr;
    // Only "$objects" and "$top" are needed; "$archiver" and "$version" are not examined.
    const auto rootIndex = rootRef ? UidOf(*rootRef) : std::nullopt;
    if (!objects || !rootIndex) {
        if (why) {
            *why = "not a keyed archive";
        }
        return kCFPropertyListReadCorruptError;
    }
    Decoder decoder(*objects, why);
    Value value;
    if (!decoder.Decode(*rootIndex, 0, value)) {
        return kCFPropertyListReadCorruptError;
    }
    // Assigned only after the whole tree has decoded, so on failure the caller's `root` keeps its
    // old value.
    root = std::move(value);
    return noErr;
}

OSStatus WriteKeyedArchiveFile(const std::filesystem::path& file, const Value& root) {
    Value archive;
    const OSStatus status = EncodeKeyedArchive(root, archive);
    return status == noErr ? WritePropertyListFile(file, archive, PropertyListFormat::Binary)
                           : status;
}

OSStatus ReadKeyedArchiveFile(const std::filesystem::path& file, Value& root, std::string* why) {
    Value archive;
    const OSStatus status = ReadPropertyListFile(file, archive, why);
    return status == noErr ? DecodeKeyedArchive(archive, root, why) : status;
}

}  // namespace zl
