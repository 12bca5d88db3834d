// Reading a collection-site reply into only what its readers look at: the refusal's code and
// message, the item and class arrays (at the top or under `data`) and, of each element, the keys
// that an item or a class is made of. Everything else is parsed and dropped on the way, so a
// reply of millions of empty or foreign values costs no more memory than what it holds of use.
#include "cms/site_reply.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::core::detail {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 21> kItemKeys = {
    "vod_id",           "vod_name",    "vod_pic",   "vod_pic_thumb", "vod_sub",      "type_name",    "type_id",
    "vod_remarks",      "vod_year",    "vod_area",  "vod_lang",      "vod_actor",    "vod_director", "vod_score",
    "vod_douban_score", "vod_content", "vod_blurb", "vod_play_from", "vod_play_url", "vod_time",     "vod_total",
};
constexpr std::array<std::string_view, 2> kClassKeys = {"type_id", "type_name"};

template <std::size_t N> bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    if (!key.starts_with("vod_") && !key.starts_with("type_")) return false; // most foreign keys end here
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

// Where a value stands decides what is kept of it.
enum class Role : std::uint8_t {
    root,       // the reply object: code, msg, list, class, data
    data,       // the `data` object: list, class
    item_list,  // an array of items
    class_list, // an array of classes
    item,       // one item: the item keys, scalars only
    class_item, // one class: type_id and type_name, scalars only
};

struct Frame {
    Role role;
    json* target = nullptr; // root, data and the arrays: the kept value being filled
    json element;           // item and class: the element, added to its array once complete
    std::string key;        // the key of the next value (objects)
};

// Builds the kept tree. A value that is dropped while its key is kept (a container where the
// readers take only a scalar, an array where they want an object) is stored as null: every reader
// treats null exactly as it treats such a value, and a key given twice still ends with its last value.
class KeptFields {
  public:
    json take() { return std::move(root_); }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return scalar(json(v)); }
    bool string(json::string_t& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t&) { return scalar(json(nullptr)); }

    bool key(json::string_t& k) {
        if (skipping_ == 0) frames_.back().key = std::move(k);
        return true;
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // The element's value under the current key; a key given again keeps its last value.
    static void keep(Frame& f, json v) {
        auto [it, added] = f.element.get_ref<json::object_t&>().try_emplace(std::move(f.key), std::move(v));
        if (!added) it->second = std::move(v);
    }

    bool scalar(json v) {
        if (skipping_ > 0) return true;
        if (frames_.empty()) return true; // a reply that is no object: nothing in it is read
        Frame& f = frames_.back();
        switch (f.role) {
        case Role::root:
            if (f.key == "code" || f.key == "msg" || f.key == "list" || f.key == "class" || f.key == "data")
                (*f.target)[f.key] = f.key == "code" || f.key == "msg" ? std::move(v) : json(nullptr);
            break;
        case Role::data:
            if (f.key == "list" || f.key == "class") (*f.target)[f.key] = nullptr;
            break;
        case Role::item:
            if (is_one_of(kItemKeys, f.key)) keep(f, std::move(v));
            break;
        case Role::class_item:
            if (is_one_of(kClassKeys, f.key)) keep(f, std::move(v));
            break;
        case Role::item_list:
        case Role::class_list:
            break; // an element that is no object is never an item
        }
        return true;
    }

    // What a container opened here becomes: a new frame, or a skipped value (null where its key counts).
    bool open(bool object) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (frames_.empty()) {
            if (!object) return skip();
            root_ = json::object();
            frames_.push_back({Role::root, &root_, {}, {}});
            return true;
        }
        Frame& f = frames_.back();
        switch (f.role) {
        case Role::root:
            if (f.key == "data") return object ? enter_object(f, Role::data) : skip_as_null(f);
            if (f.key == "list") return object ? skip_as_null(f) : enter_array(f, Role::item_list);
            if (f.key == "class") return object ? skip_as_null(f) : enter_array(f, Role::class_list);
            if (f.key == "code" || f.key == "msg") return skip_as_null(f);
            return skip();
        case Role::data:
            if (f.key == "list") return object ? skip_as_null(f) : enter_array(f, Role::item_list);
            if (f.key == "class") return object ? skip_as_null(f) : enter_array(f, Role::class_list);
            return skip();
        case Role::item_list:
        case Role::class_list:
            if (!object) return skip();
            frames_.push_back({f.role == Role::item_list ? Role::item : Role::class_item, nullptr, json::object(), {}});
            return true;
        case Role::item:
            if (is_one_of(kItemKeys, f.key)) f.element[f.key] = nullptr;
            return skip();
        case Role::class_item:
            if (is_one_of(kClassKeys, f.key)) f.element[f.key] = nullptr;
            return skip();
        }
        return skip();
    }

    bool enter_object(Frame& parent, Role role) {
        json& slot = (*parent.target)[parent.key];
        slot = json::object();
        frames_.push_back({role, &slot, {}, {}});
        return true;
    }

    bool enter_array(Frame& parent, Role role) {
        json& slot = (*parent.target)[parent.key];
        slot = json::array();
        frames_.push_back({role, &slot, {}, {}});
        return true;
    }

    bool skip_as_null(Frame& parent) {
        (*parent.target)[parent.key] = nullptr;
        return skip();
    }

    bool skip() {
        skipping_ = 1;
        return true;
    }

    // An element without both of its identifying keys would be skipped by its reader: it is left out.
    static bool usable(const json& element, std::string_view a, std::string_view b) {
        auto has = [&](std::string_view k) {
            auto it = element.find(k);
            return it != element.end() && !it->is_null();
        };
        return has(a) && has(b);
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (done.role == Role::item || done.role == Role::class_item) {
            const bool keep = done.role == Role::item ? usable(done.element, "vod_id", "vod_name")
                                                      : usable(done.element, "type_id", "type_name");
            if (keep) frames_.back().target->push_back(std::move(done.element));
        }
        return true;
    }

    json root_; // null unless the reply is an object
    std::vector<Frame> frames_;
    std::size_t skipping_ = 0; // depth inside a dropped container
};

} // namespace

std::optional<nlohmann::json> read_kept_fields(std::string_view text) {
    KeptFields kept;
    if (!json::sax_parse(text, &kept)) return std::nullopt;
    return kept.take();
}

} // namespace kelvo::core::detail
