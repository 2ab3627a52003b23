#include "KeyedArchive.h"

#include <map>
#include <utility>
#include <optional>

#include "protocols/quellink/DebugText.h"

namespace tolvane::quellink::dtx {

std::string KeyedArchiveError::debugText() const {
    return "KeyedArchiveError(" + debugQuoted(what()) + ")";
}

namespace {

// Resolves references from the root down. Shared objects are expanded at
// each use, so a budget proportional to the input keeps a small archive
// from growing into a huge value.
class Unarchiver {
public:
    Unarchiver(const PropertyList::Array& objects, std::size_t inputSize)
        : objects_(objects), budget_(64 * inputSize + 4096) {}

    std::optional<PropertyList> resolve(const PropertyList& reference, int depth) {
        if (depth > PropertyList::maxDepth) throw KeyedArchiveError("archive nests too deep");
        spend(1);
        const auto* uid = reference.uid();
        if (!uid) return plain(reference);
        if (uid->value >= objects_.size()) throw KeyedArchiveError("object reference out of range");
        const auto& object = objects_[uid->value];
        if (const auto* text = object.string(); text && *text == "$null") return std::nullopt;
        const auto* fields = object.dictionary();
        if (!fields) return plain(object);
        const auto* classReference = fields->find("$class");
        if (!classReference) return fieldsOf(*fields, depth);
        auto name = className(*classReference);
        if (name == "NSArray" || name == "NSMutableArray" || name == "NSSet" || name == "NSMutableSet" ||
            name == "NSOrderedSet" || name == "NSMutableOrderedSet")
            return PropertyList(members(*fields, depth));
        if (name == "NSDictionary" || name == "NSMutableDictionary") return dictionary(*fields, depth);
        if (name == "NSString" || name == "NSMutableString") return field(*fields, "NS.string", depth);
        if (name == "NSData" || name == "NSMutableData") return field(*fields, "NS.data", depth);
        if (name == "NSDate") {
            const auto* time = fields->find("NS.time");
            if (!time || !time->real()) throw KeyedArchiveError("NSDate without NS.time");
            return PropertyList(PlistDate::fromReferenceSeconds(*time->real()));
        }
        auto value = fieldsOf(*fields, depth);
        value.dictionary()->set("$classname", name);
        return value;
    }

private:
    void spend(std::size_t units) {
        if (units > budget_) throw KeyedArchiveError("archive expands too far");
        budget_ -= units;
    }

    PropertyList plain(const PropertyList& value) {
        if (value.array() || value.dictionary()) throw KeyedArchiveError("container stored in place of a reference");
        if (const auto* text = value.string()) spend(text->size());
        if (const auto* bytes = value.data()) spend(bytes->size());
        return value;
    }

    std::string className(const PropertyList& reference) {
        const auto* uid = reference.uid();
        if (!uid || uid->value >= objects_.size()) throw KeyedArchiveError("bad class reference");
        const auto* description = objects_[uid->value].dictionary();
        const auto* name = description ? description->find("$classname") : nullptr;
        if (!name || !name->string()) throw KeyedArchiveError("class without a name");
        return *name->string();
    }

    PropertyList::Array members(const PlistDictionary& fields, int depth) {
        PropertyList::Array out;
        const auto* list = fields.find("NS.objects");
        if (!list) return out;
        if (!list->array()) throw KeyedArchiveError("NS.objects is not an array");
        for (const auto& member : *list->array())
            if (auto value = resolve(member, depth + 1)) out.push_back(std::move(*value));
        return out;
    }

    PropertyList dictionary(const PlistDictionary& fields, int depth) {
        const auto* keys = fields.find("NS.keys");
        const auto* values = fields.find("NS.objects");
        PropertyList::Dictionary out;
        if (!keys && !values) return out;
        if (!keys || !values || !keys->array() || !values->array() || keys->array()->size() != values->array()->size())
            throw KeyedArchiveError("NS.keys and NS.objects do not match");
        for (std::size_t i = 0; i < keys->array()->size(); ++i) {
            auto key = resolve((*keys->array())[i], depth + 1);
            if (!key || !key->string()) throw KeyedArchiveError("dictionary key is not a string");
            auto value = resolve((*values->array())[i], depth + 1);
            if (value) out.set(*key->string(), std::move(*value));
        }
        return out;
    }

    PropertyList field(const PlistDictionary& fields, std::string_view name, int depth) {
        const auto* value = fields.find(name);
        if (!value) throw KeyedArchiveError("missing " + std::string(name));
        auto resolved = resolve(*value, depth + 1);
        if (!resolved) throw KeyedArchiveError("missing " + std::string(name));
        return std::move(*resolved);
    }

    PropertyList fieldsOf(const PlistDictionary& fields, int depth) {
        PropertyList::Dictionary out;
        for (const auto& [key, value] : fields) {
            if (key == "$class") continue;
            if (auto resolved = resolve(value, depth + 1)) out.set(key, std::move(*resolved));
        }
        return out;
    }

    const PropertyList::Array& objects_;
    std::size_t budget_;
};

}  // namespace

ArchiveWriter::ArchiveWriter() { objects_.push_back(PropertyList("$null")); }

PlistUid ArchiveWriter::reserve() {
    objects_.emplace_back();
    return PlistUid{objects_.size() - 1};
}

PlistUid ArchiveWriter::classOf(const std::string& name) {
    for (const auto& [known, uid] : classes_)
        if (known == name) return uid;
    PropertyList::Dictionary description;
    description.set("$classname", name);
    description.set("$classes", PropertyList::Array{PropertyList(name), PropertyList("NSObject")});
    auto uid = reserve();
    objects_[uid.value] = std::move(description);
    classes_.emplace_back(name, uid);
    return uid;
}

PlistUid ArchiveWriter::object(const std::string& className, PlistDictionary fields) {
    auto uid = reserve();
    fields.set("$class", classOf(className));
    objects_[uid.value] = std::move(fields);
    return uid;
}

PlistUid ArchiveWriter::value(const PropertyList& value) {
    if (const auto* array = value.array()) {
        auto uid = reserve();
        PropertyList::Array members;
        for (const auto& member : *array) members.emplace_back(this->value(member));
        PropertyList::Dictionary object;
        object.set("NS.objects", std::move(members));
        object.set("$class", classOf("NSArray"));
        objects_[uid.value] = std::move(object);
        return uid;
    }
    if (const auto* dictionary = value.dictionary()) {
        auto uid = reserve();
        PropertyList::Array keys;
        PropertyList::Array members;
        for (const auto& [key, member] : *dictionary) {
            keys.emplace_back(this->value(PropertyList(key)));
            members.emplace_back(this->value(member));
        }
        PropertyList::Dictionary object;
        object.set("NS.keys", std::move(keys));
        object.set("NS.objects", std::move(members));
        object.set("$class", classOf("NSDictionary"));
        objects_[uid.value] = std::move(object);
        return uid;
    }
    if (const auto* date = value.date()) {
        auto uid = reserve();
        PropertyList::Dictionary object;
        object.set("NS.time", date->referenceSeconds());
        object.set("$class", classOf("NSDate"));
        objects_[uid.value] = std::move(object);
        return uid;
    }
    auto uid = reserve();
    objects_[uid.value] = value;
    return uid;
}

std::vector<std::uint8_t> ArchiveWriter::finish(PlistUid root) {
    PropertyList::Dictionary top;
    top.set("root", root);
    PropertyList::Dictionary whole;
    whole.set("$archiver", "NSKeyedArchiver");
    whole.set("$version", 100000);
    whole.set("$top", std::move(top));
    whole.set("$objects", std::move(objects_));
    objects_.clear();
    return PropertyList(std::move(whole)).binary();
}

std::vector<std::uint8_t> archive(const PropertyList& value) {
    ArchiveWriter writer;
    auto root = writer.value(value);
    return writer.finish(root);
}

PropertyList unarchive(std::span<const std::uint8_t> bytes) {
    PropertyList whole;
    try {
        whole = PropertyList::read(bytes);
    } catch (const std::exception& e) {
        throw KeyedArchiveError(e.what());
    }
    const auto* top = whole.dictionary();
    const auto* objects = top ? top->find("$objects") : nullptr;
    const auto* roots = top ? top->find("$top") : nullptr;
    if (!objects || !objects->array() || !roots || !roots->dictionary())
        throw KeyedArchiveError("not a keyed archive");
    const auto* root = roots->dictionary()->find("root");
    if (!root || !root->uid()) throw KeyedArchiveError("archive without a root");
    auto value = Unarchiver(*objects->array(), bytes.size()).resolve(*root, 0);
    if (!value) throw KeyedArchiveError("archive root is $null");
    return std::move(*value);
}

}  // namespace tolvane::quellink::dtx
