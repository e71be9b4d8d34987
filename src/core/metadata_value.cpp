#include "dorvel/core/metadata_value.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "dorvel/core/json.hpp"

namespace dorvel::core {

namespace {

// Below this size a linear scan beats hashing; above it lookups go through
// the index so that mappings with thousands of keys stay linear to build.
constexpr std::size_t kIndexThreshold = 16;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct MetadataObject::Index {
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> positions;
};

MetadataObject::MetadataObject() = default;
MetadataObject::MetadataObject(const MetadataObject& other) : entries_(other.entries_) {
    if (other.index_) rebuild_index();
}
MetadataObject::MetadataObject(MetadataObject&& other) noexcept = default;
MetadataObject& MetadataObject::operator=(const MetadataObject& other) {
    if (this != &other) {
        entries_ = other.entries_;
        index_.reset();
        if (other.index_) rebuild_index();
    }
    return *this;
}
MetadataObject& MetadataObject::operator=(MetadataObject&& other) noexcept = default;
MetadataObject::~MetadataObject() = default;

void MetadataObject::rebuild_index() {
    index_ = std::make_unique<Index>();
    index_->positions.reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->positions.emplace(entries_[i].first, i);
}

MetadataValue& MetadataObject::value_at(std::size_t index) { return entries_[index].second; }

std::optional<std::size_t> MetadataObject::position(std::string_view key) const {
    if (index_) {
        auto it = index_->positions.find(key);
        if (it == index_->positions.end()) return std::nullopt;
        return it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) return i;
    }
    return std::nullopt;
}

const MetadataValue* MetadataObject::find(std::string_view key) const {
    auto pos = position(key);
    return pos ? &entries_[*pos].second : nullptr;
}

MetadataValue* MetadataObject::find(std::string_view key) {
    auto pos = position(key);
    return pos ? &entries_[*pos].second : nullptr;
}

std::size_t MetadataObject::append(std::string key, MetadataValue value) {
    std::size_t pos = entries_.size();
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_) {
        index_->positions.emplace(entries_.back().first, pos);
    } else if (entries_.size() > kIndexThreshold) {
        rebuild_index();
    }
    return pos;
}

std::optional<MetadataValue> MetadataObject::insert(std::string key, MetadataValue value) {
    if (auto pos = position(key)) {
        MetadataValue old = std::move(entries_[*pos].second);
        entries_[*pos].second = std::move(value);
        return old;
    }
    append(std::move(key), std::move(value));
    return std::nullopt;
}

MetadataValue& MetadataObject::entry(std::string_view key) {
    if (auto pos = position(key)) return entries_[*pos].second;
    return entries_[append(std::string(key), MetadataValue())].second;
}

std::optional<MetadataValue> MetadataObject::remove(std::string_view key) {
    auto pos = position(key);
    if (!pos) return std::nullopt;
    MetadataValue removed = std::move(entries_[*pos].second);
    if (index_) index_->positions.erase(index_->positions.find(key));
    std::size_t last = entries_.size() - 1;
    if (*pos != last) {
        entries_[*pos] = std::move(entries_[last]);
        if (index_) index_->positions[entries_[*pos].first] = *pos;
    }
    entries_.pop_back();
    return removed;
}

void MetadataObject::clear() {
    entries_.clear();
    index_.reset();
}

bool operator==(const MetadataObject& a, const MetadataObject& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        const auto& [key, value] = a.entries_[i];
        // Same position first: the common case of equal mappings in equal order.
        if (b.entries_[i].first == key) {
            if (!(b.entries_[i].second == value)) return false;
            continue;
        }
        const MetadataValue* other = b.find(key);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

MetadataValue::Kind MetadataValue::kind() const {
    switch (v_.index()) {
        case 0: return Kind::Null;
        case 1: return Kind::Bool;
        case 2:
        case 3:
        case 4: return Kind::Number;
        case 5: return Kind::String;
        case 6: return Kind::Array;
        default: return Kind::Object;
    }
}

MetadataValue::NumberKind MetadataValue::number_kind() const {
    if (is_signed()) return NumberKind::Signed;
    if (is_float()) return NumberKind::Float;
    return NumberKind::Unsigned;
}

std::optional<bool> MetadataValue::as_bool() const {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<std::uint64_t> MetadataValue::as_u64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    return std::nullopt;
}

std::optional<std::int64_t> MetadataValue::as_i64() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*u);
        }
    }
    return std::nullopt;
}

std::optional<double> MetadataValue::as_f64() const {
    if (const auto* d = std::get_if<double>(&v_)) return *d;
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return std::nullopt;
}

const MetadataValue* MetadataValue::get(std::string_view key) const {
    const MetadataObject* o = as_object();
    return o ? o->find(key) : nullptr;
}

MetadataValue* MetadataValue::get(std::string_view key) {
    MetadataObject* o = as_object();
    return o ? o->find(key) : nullptr;
}

std::string MetadataValue::to_json() const { return write_json(*this); }

namespace {

void merge_into(MetadataObject& target, const MetadataObject& overlay) {
    for (const auto& [key, value] : overlay) {
        MetadataValue* existing = target.find(key);
        if (existing && existing->is_object() && value.is_object()) {
            merge_into(*existing->as_object(), *value.as_object());
        } else {
            target.insert(key, value);
        }
    }
}

}  // namespace

MetadataValue merge_metadata(const MetadataValue& base, const MetadataValue& overlay) {
    MetadataObject result = base.is_object() ? *base.as_object() : MetadataObject();
    if (const MetadataObject* o = overlay.as_object()) merge_into(result, *o);
    return MetadataValue(std::move(result));
}

TreeSize tree_size(const MetadataValue& root) {
    // An explicit stack: trees from outside may be deep.
    TreeSize size;
    std::vector<const MetadataValue*> stack{&root};
    while (!stack.empty()) {
        const MetadataValue* v = stack.back();
        stack.pop_back();
        ++size.nodes;
        if (const auto* s = v->as_string()) {
            size.text_bytes += s->size();
        } else if (const auto* a = v->as_array()) {
            for (const auto& e : *a) stack.push_back(&e);
        } else if (const auto* o = v->as_object()) {
            for (const auto& [k, e] : *o) {
                size.text_bytes += k.size();
                stack.push_back(&e);
            }
        }
    }
    return size;
}

}  // namespace dorvel::core
