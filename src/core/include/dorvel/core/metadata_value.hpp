// MetadataValue: the JSON-like tree that holds settings documents, Pandoc
// metadata and protocol messages. Mappings keep the order in which their keys
// were first inserted; numbers keep their kind (2 and 2.0 are different
// values). A value owns its whole tree and copies deeply.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvel::core {

class MetadataValue;
using MetadataArray = std::vector<MetadataValue>;

// An insertion-ordered mapping from text keys to values. Keys are unique and
// compared byte for byte. Inserting a present key replaces its value in place;
// removing a key moves the last entry into the freed position.
class MetadataObject {
public:
    using Entry = std::pair<std::string, MetadataValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    MetadataObject();
    MetadataObject(const MetadataObject& other);
    MetadataObject(MetadataObject&& other) noexcept;
    MetadataObject& operator=(const MetadataObject& other);
    MetadataObject& operator=(MetadataObject&& other) noexcept;
    ~MetadataObject();

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    const Entry& entry_at(std::size_t index) const;
    // Mutable access to a value by position; the key cannot be changed.
    MetadataValue& value_at(std::size_t index);

    std::optional<std::size_t> position(std::string_view key) const;
    bool contains(std::string_view key) const { return position(key).has_value(); }
    const MetadataValue* find(std::string_view key) const;
    MetadataValue* find(std::string_view key);

    // Sets `key` to `value`: a present key keeps its position and its old value
    // is handed back; a new key is appended.
    std::optional<MetadataValue> insert(std::string key, MetadataValue value);
    // The value under `key`, appending a null entry when the key is missing.
    MetadataValue& entry(std::string_view key);
    // Removes `key`; the last entry takes its position. Hands back the value.
    std::optional<MetadataValue> remove(std::string_view key);
    void clear();

    // Equal when both hold the same keys with equal values; like any mapping,
    // the order of the keys does not take part.
    friend bool operator==(const MetadataObject& a, const MetadataObject& b);

private:
    void rebuild_index();
    std::size_t append(std::string key, MetadataValue value);

    std::vector<Entry> entries_;
    // Key to position, kept only for larger mappings; small ones are scanned.
    struct Index;
    std::unique_ptr<Index> index_;
};

class MetadataValue {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

    MetadataValue() = default;
    MetadataValue(std::nullptr_t) {}
    MetadataValue(bool b) : v_(b) {}
    // Integers: a negative value uses the signed form, every other the unsigned
    // form, so each integer has exactly one representation.
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t>) MetadataValue(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                v_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        v_ = static_cast<std::uint64_t>(i);
    }
    // A float stays a float, also when its value is whole. Callers must not
    // pass infinities or NaN (the readers refuse them).
    MetadataValue(double d) : v_(d) {}
    MetadataValue(std::string s) : v_(std::move(s)) {}
    MetadataValue(std::string_view s) : v_(std::string(s)) {}
    MetadataValue(const char* s) : v_(std::string(s)) {}
    MetadataValue(MetadataArray a) : v_(std::move(a)) {}
    MetadataValue(MetadataObject o) : v_(std::move(o)) {}

    static MetadataValue array() { return MetadataValue(MetadataArray{}); }
    static MetadataValue object() { return MetadataValue(MetadataObject{}); }

    Kind kind() const;
    bool is_null() const { return v_.index() == 0; }
    bool is_bool() const { return v_.index() == 1; }
    bool is_number() const { return v_.index() >= 2 && v_.index() <= 4; }
    bool is_unsigned() const { return v_.index() == 2; }
    bool is_signed() const { return v_.index() == 3; }
    bool is_integer() const { return is_unsigned() || is_signed(); }
    bool is_float() const { return v_.index() == 4; }
    bool is_string() const { return v_.index() == 5; }
    bool is_array() const { return v_.index() == 6; }
    bool is_object() const { return v_.index() == 7; }
    // Only meaningful for numbers.
    NumberKind number_kind() const;

    std::optional<bool> as_bool() const;
    // The integer when the value is an integer that fits the type.
    std::optional<std::uint64_t> as_u64() const;
    std::optional<std::int64_t> as_i64() const;
    // Any number converted to the nearest double.
    std::optional<double> as_f64() const;
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    std::string* as_string() { return std::get_if<std::string>(&v_); }
    const MetadataArray* as_array() const { return std::get_if<MetadataArray>(&v_); }
    MetadataArray* as_array() { return std::get_if<MetadataArray>(&v_); }
    const MetadataObject* as_object() const { return std::get_if<MetadataObject>(&v_); }
    MetadataObject* as_object() { return std::get_if<MetadataObject>(&v_); }

    // The value under `key` when this is a mapping that holds it.
    const MetadataValue* get(std::string_view key) const;
    MetadataValue* get(std::string_view key);

    // Compact JSON text: the display form of a value in messages and fields.
    std::string to_json() const;

    friend bool operator==(const MetadataValue& a, const MetadataValue& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, MetadataArray, MetadataObject>
        v_;
};

inline std::size_t MetadataObject::size() const { return entries_.size(); }
inline bool MetadataObject::empty() const { return entries_.empty(); }
inline MetadataObject::const_iterator MetadataObject::begin() const { return entries_.begin(); }
inline MetadataObject::const_iterator MetadataObject::end() const { return entries_.end(); }
inline const MetadataObject::Entry& MetadataObject::entry_at(std::size_t index) const { return entries_[index]; }

// The deep merge of two mappings: a copy of `base` in which every entry of
// `overlay`, in its order, replaces the value under its key at that key's
// position, except that two mappings under one key are merged the same way;
// keys new to the base are appended. Null, lists and scalars replace; nothing
// is deleted. A value that is not a mapping counts as an empty one.
MetadataValue merge_metadata(const MetadataValue& base, const MetadataValue& overlay);

// The cost of copying a tree: its values (every scalar and container counts
// one) and the bytes of its texts and keys.
struct TreeSize {
    std::size_t nodes = 0;
    std::size_t text_bytes = 0;
};
TreeSize tree_size(const MetadataValue& value);

}  // namespace dorvel::core
