#include "common/json_text.h"

#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vantrel {

namespace {

std::string reader_words(const std::string& what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] parse error at ...";
  // keep the part a person can read.
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

// Builds the value from the parser's events in time linear in the text. nlohmann's own builder
// inserts each key into an ordered map by searching it from the front, so an object of n keys
// costs n²/2 comparisons (150,000 keys took seconds). Here an object's members are gathered in
// a plain vector, repeated keys are found through a hash index (built only once an object grows
// past a few keys), and the ordered map is made once, at its final size, when the object ends:
// its members hold a const key and so are copied, children and all, whenever it grows.
class LinearBuilder {
 public:
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  LinearBuilder(std::size_t depth_cap, bool want_duplicates)
      : depth_cap_(depth_cap), want_duplicates_(want_duplicates) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const string_t&) { return put(json(v)); }
  bool string(string_t& v) { return put(json(std::move(v))); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& top = frames_[depth_ - 1];
    top.key = std::move(k);
    top.repeat_of = find_member(top);
    if (top.repeat_of && want_duplicates_) duplicates_.push_back({path_to_top(), top.key});
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = reader_words(e.what());
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  std::vector<DuplicateKey>& duplicates() { return duplicates_; }

 private:
  // Objects this small are searched directly; an index costs more than it saves.
  static constexpr std::size_t kIndexFrom = 48;

  struct Frame {
    bool is_object = false;
    json array;                                          // arrays
    std::vector<std::pair<std::string, json>> members;   // objects, in the order read
    std::string key;                                     // objects: the key of the member being read
    std::optional<std::size_t> repeat_of;                // the member that key names already
    std::unordered_map<std::string, std::size_t> index;  // objects past kIndexFrom: key -> member
  };

  // Frames are kept and reused level by level, so the gathering vectors keep their room and
  // most objects cost one allocation for their members.
  bool open(bool is_object) {
    if (depth_ >= depth_cap_) {
      error_ = "nesting deeper than " + std::to_string(depth_cap_) + " levels";
      return false;
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.is_object = is_object;
    f.members.clear();
    if (!f.index.empty()) f.index = {};  // a fresh one: clearing keeps every bucket of a large object
    f.repeat_of.reset();
    if (!is_object) f.array = json::array();
    return true;
  }

  bool close() {
    Frame& top = frames_[depth_ - 1];
    json done;
    if (top.is_object) {
      done = json::object();
      json::object_t::Container& members = done.get_ref<json::object_t&>();
      members.reserve(top.members.size());
      for (auto& [k, v] : top.members) members.emplace_back(std::move(k), std::move(v));
    } else {
      done = std::move(top.array);
    }
    --depth_;
    return put(std::move(done));
  }

  bool put(json&& v) {
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_[depth_ - 1];
    if (!top.is_object) {
      top.array.get_ref<json::array_t&>().push_back(std::move(v));
      return true;
    }
    if (top.repeat_of) {
      // A repeated key keeps its first place and takes the last value, as nlohmann's own reader does.
      top.members[*top.repeat_of].second = std::move(v);
      return true;
    }
    top.members.emplace_back(std::move(top.key), std::move(v));
    if (!top.index.empty()) {
      top.index.emplace(top.members.back().first, top.members.size() - 1);
    } else if (top.members.size() == kIndexFrom) {
      top.index.reserve(kIndexFrom * 4);
      for (std::size_t i = 0; i < top.members.size(); ++i) top.index.emplace(top.members[i].first, i);
    }
    return true;
  }

  std::optional<std::size_t> find_member(const Frame& top) const {
    if (!top.index.empty()) {
      auto it = top.index.find(top.key);
      if (it == top.index.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < top.members.size(); ++i)
      if (top.members[i].first == top.key) return i;
    return std::nullopt;
  }

  // Where the object on top sits: "" for the top level, then "/key" per object and "/-" per
  // array on the way down.
  std::string path_to_top() const {
    std::string path;
    for (std::size_t i = 0; i + 1 < depth_; ++i)
      path += frames_[i].is_object ? "/" + frames_[i].key : std::string("/-");
    return path;
  }

  const std::size_t depth_cap_;
  const bool want_duplicates_;
  std::vector<Frame> frames_;  // frames_[0, depth_) are open
  std::size_t depth_ = 0;
  json root_;
  std::string error_;
  std::vector<DuplicateKey> duplicates_;
};

}  // namespace

Result<json, std::string> parse_json(std::string_view text, JsonParseOptions options,
                                     std::vector<DuplicateKey>* duplicates) {
  LinearBuilder builder(options.depth_cap, options.refuse_duplicate_keys || duplicates);
  // nlohmann's event parser keeps its own nesting on a heap stack, so deep input cannot
  // overflow the thread's stack before the builder's cap refuses it.
  bool read = false;
  try {
    read = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& e) {
    return err(reader_words(e.what()));
  }
  if (!read) {
    if (!builder.error().empty()) return err(builder.error());
    return err(std::string("the text is not JSON"));
  }
  std::vector<DuplicateKey>& found = builder.duplicates();
  if (options.refuse_duplicate_keys && !found.empty()) return err("duplicate field `" + found.front().key + "`");
  if (duplicates) *duplicates = std::move(found);
  return builder.take();
}

bool is_whole_number(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

}  // namespace vantrel
