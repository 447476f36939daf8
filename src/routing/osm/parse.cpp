/*
 * Decodes an Overpass JSON answer as a stream of SAX events with a small state machine. stack_
 * records the open containers that matter, expect_ names the slot the next value fills, and skip_
 * counts nesting inside a subtree that is ignored. An element's members collect in a
 * PendingElement in whatever order they arrive and are checked when its object closes; nodes and
 * kept ways then go to the output in answer order. Any callback returning false stops sax_parse,
 * and parse turns the first recorded error text into a DecodeError.
 */
#include "routing/osm/parse.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrik::routing::osm {

namespace {

using nlohmann::json;

// Where the next value goes.
enum class Slot {
  // Root comes before any value; RootMember, Element and Tags mark open objects; Elements and
  // Nodes mark open arrays; the rest name the member whose value comes next, and Skip drops it.
  Root, RootMember, Elements, Element, Type, Id, Lat, Lon, Nodes, NodeId, Tags, TagValue, Skip
};

// One element's members as met; which of them matter is known only once `type` is seen.
struct PendingElement {
  // Every member is recorded with its own validity flag, since `type`, which decides which members
  // count, may be the last member of the object.
  std::string type;
  bool has_type = false;
  bool id_ok = false, lat_ok = false, lon_ok = false, nodes_ok = false, nodes_valid = true;
  bool tags_valid = true;
  int64_t id = 0;
  double lat = 0, lon = 0;
  std::vector<int64_t> nodes;
  WayTags tags;

  // Called at each element's opening brace, so nothing from the previous element carries over.
  void reset() {
    type.clear();
    has_type = id_ok = lat_ok = lon_ok = nodes_ok = false;
    nodes_valid = tags_valid = true;
    nodes.clear();
    tags = WayTags{};
  }
};

// Keeps no document tree: each callback updates the pending element or the slot state and returns
// false only to stop on a shape error.
class Handler : public json::json_sax_t {
 public:
  explicit Handler(OsmData& out) : out_(out) {}

  bool null() override { return scalar(Value::Null); }
  bool boolean(bool) override { return scalar(Value::Other); }
  bool number_integer(number_integer_t v) override {
    // Ids are taken from integer_ rather than the double, which loses exactness above 2^53.
    integer_ = v;
    return scalar(Value::Integer, static_cast<double>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    // Above the int64 range the value counts as a float, so such an id or node reference is
    // refused as not an integer.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return scalar(Value::Float, static_cast<double>(v));
    }
    integer_ = static_cast<int64_t>(v);
    return scalar(Value::Integer, static_cast<double>(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Value::Float, v); }
  bool string(string_t& v) override {
    // The text is used within scalar in this same call, moved into a tag slot or copied as the
    // type.
    text_ = &v;
    return scalar(Value::Text);
  }
  bool binary(binary_t&) override { return scalar(Value::Other); }

  bool start_object(std::size_t) override {
    // Inside a skipped subtree only the depth matters; the matching end call brings it back down.
    if (skip_ > 0) return ++skip_, true;
    switch (expect_) {
      // The root object pushes RootMember so that its keys are read as top-level names.
      case Slot::Root: stack_.push_back(Slot::RootMember); return true;
      case Slot::Element:
        element_.reset();
        stack_.push_back(Slot::Element);
        return true;
      case Slot::Tags: stack_.push_back(Slot::Tags); return true;
      case Slot::Elements: return fail("`elements` is not an array");
      default: return begin_skip();
    }
  }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    switch (stack_.back()) {
      // Only `elements` is read at the top level; every other member is skipped whatever its type.
      case Slot::RootMember: expect_ = k == "elements" ? Slot::Elements : Slot::Skip; break;
      case Slot::Element:
        if (k == "type") expect_ = Slot::Type;
        else if (k == "id") expect_ = Slot::Id;
        else if (k == "lat") expect_ = Slot::Lat;
        else if (k == "lon") expect_ = Slot::Lon;
        else if (k == "nodes") expect_ = Slot::Nodes;
        else if (k == "tags") expect_ = Slot::Tags;
        else expect_ = Slot::Skip;
        break;
      case Slot::Tags:
        // Keys WayTags does not keep give nullptr and their values are skipped.
        tag_slot_ = element_.tags.slot(k);
        expect_ = tag_slot_ != nullptr ? Slot::TagValue : Slot::Skip;
        break;
      default: expect_ = Slot::Skip; break;
    }
    return true;
  }

  bool end_object() override {
    if (skip_ > 0) return end_skip();
    const Slot closed = stack_.back();
    stack_.pop_back();
    if (closed == Slot::RootMember) {
      // An answer such as {"version":0.6} ends here with "missing field `elements`".
      if (!saw_elements_) return fail("missing field `elements`");
    } else if (closed == Slot::Element) {
      if (!finish_element()) return false;
    }
    after_value();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (expect_) {
      case Slot::Elements:
        // Set at the array's start, so an empty `elements` array is accepted and yields no data.
        saw_elements_ = true;
        stack_.push_back(Slot::Elements);
        after_value();
        return true;
      case Slot::Nodes:
        // A second `nodes` member replaces the first list rather than adding to it.
        element_.nodes_ok = true;
        element_.nodes_valid = true;
        element_.nodes.clear();
        stack_.push_back(Slot::Nodes);
        after_value();
        return true;
      // A top-level array is refused here, a top-level scalar in scalar().
      case Slot::Root: return fail("the answer is not an object");
      case Slot::Element: return fail("element " + std::to_string(index_) + " is not an object");
      default: return begin_skip();
    }
  }

  bool end_array() override {
    if (skip_ > 0) return end_skip();
    // Pops Elements or Nodes, the only arrays that are pushed; every other array is skipped.
    stack_.pop_back();
    after_value();
    return true;
  }

  // Covers syntax errors only; a message already set by a handler is kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  enum class Value { Null, Integer, Float, Text, Other };

  bool scalar(Value kind, double number = 0) {
    if (skip_ > 0) return true;
    switch (expect_) {
      case Slot::Root: return fail("the answer is not an object");
      case Slot::Elements: return fail("`elements` is not an array");
      case Slot::Element: return fail("element " + std::to_string(index_) + " is not an object");
      case Slot::Type:
        element_.has_type = kind == Value::Text;
        if (element_.has_type) element_.type = *text_;
        break;
      // A float id such as 1.5 leaves id_ok false; integer_ may then be stale, but it is not used.
      case Slot::Id: element_.id_ok = kind == Value::Integer; element_.id = integer_; break;
      case Slot::Lat:
        element_.lat_ok = kind == Value::Integer || kind == Value::Float;
        element_.lat = number;
        break;
      case Slot::Lon:
        element_.lon_ok = kind == Value::Integer || kind == Value::Float;
        element_.lon = number;
        break;
      // A scalar where the `nodes` array belongs marks the way's node list as missing.
      case Slot::Nodes: element_.nodes_ok = false; break;
      case Slot::NodeId:
        if (kind == Value::Integer) element_.nodes.push_back(integer_);
        else element_.nodes_valid = false;
        break;
      // A null `tags` counts as no tags; any other scalar makes the element invalid.
      case Slot::Tags: element_.tags_valid = kind == Value::Null; break;
      case Slot::TagValue:
        // Only texts count; another JSON type leaves the tag absent.
        if (kind == Value::Text) *tag_slot_ = std::move(*text_);
        else tag_slot_->reset();
        break;
      default: break;
    }
    after_value();
    return true;
  }

  // The slot for the next value, from the container we are in.
  void after_value() {
    // The stack empties only when the root object closes; anything after it is skipped.
    if (stack_.empty()) {
      expect_ = Slot::Skip;
      return;
    }
    switch (stack_.back()) {
      case Slot::Elements: expect_ = Slot::Element; break;
      case Slot::Nodes: expect_ = Slot::NodeId; break;
      // Inside an object the next value's slot is set by its key, so Skip here is replaced before
      // use.
      default: expect_ = Slot::Skip; break;
    }
  }

  // A container where a scalar belongs (or one nobody reads): note the wrong type, skip it.
  bool begin_skip() {
    // The start_object or start_array call that invoked this returns right after, so skip_ starts
    // at 1 for the container itself.
    skip_ = 1;
    switch (expect_) {
      // A container where a scalar belongs invalidates that member; "id": {} then fails the
      // element with a missing or invalid `id`.
      case Slot::Type: element_.has_type = false; break;
      case Slot::Id: element_.id_ok = false; break;
      case Slot::Lat: element_.lat_ok = false; break;
      case Slot::Lon: element_.lon_ok = false; break;
      case Slot::Nodes: element_.nodes_ok = false; break;
      case Slot::NodeId: element_.nodes_valid = false; break;
      case Slot::Tags: element_.tags_valid = false; break;
      // An object or array as a tag value leaves the tag absent, as a number would.
      case Slot::TagValue: tag_slot_->reset(); break;
      default: break;
    }
    return true;
  }

  bool end_skip() {
    if (--skip_ == 0) after_value();
    return true;
  }

  bool finish_element() {
    // index_ counts every closed element from 0, whatever its type, so error texts point at its
    // place in `elements`.
    const std::string where = "element " + std::to_string(index_++);
    if (!element_.has_type) return fail(where + ": missing or invalid `type`");
    // Elements of other types, such as relations, need only a text `type` and are then dropped.
    if (element_.type == "node") {
      if (!element_.id_ok) return fail(where + ": missing or invalid `id`");
      // The graph file refuses positions off the globe, so they never get that far.
      if (!element_.lat_ok || !(std::abs(element_.lat) <= 90)) {
        return fail(where + ": missing or invalid `lat`");
      }
      if (!element_.lon_ok || !(std::abs(element_.lon) <= 180)) {
        return fail(where + ": missing or invalid `lon`");
      }
      out_.nodes.push_back({element_.id, element_.lat, element_.lon});
    } else if (element_.type == "way") {
      if (!element_.id_ok) return fail(where + ": missing or invalid `id`");
      if (!element_.nodes_ok || !element_.nodes_valid) {
        return fail(where + ": missing or invalid `nodes`");
      }
      if (!element_.tags_valid) return fail(where + ": invalid `tags`");
      // make_way only drops ways without highway text; the class filter here is the one Overpass
      // applied.
      if (auto way = make_way(std::move(element_.nodes), std::move(element_.tags))) {
        out_.ways.push_back(std::move(*way));
      }
    }
    return true;
  }

  bool fail(std::string text) {
    // Only the first failure's text is kept, so an error stays with the element that caused it.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  OsmData& out_;
  std::vector<Slot> stack_;
  Slot expect_ = Slot::Root;
  int skip_ = 0;
  bool saw_elements_ = false;
  std::size_t index_ = 0;
  int64_t integer_ = 0;
  string_t* text_ = nullptr;
  std::optional<std::string>* tag_slot_ = nullptr;
  PendingElement element_;
  std::string error_;
};

}  // namespace

OsmData parse(std::string_view overpass_json) {
  OsmData data;
  Handler handler(data);
  // sax_parse runs strict by default, so text after the root value is a syntax error.
  const bool ok = json::sax_parse(overpass_json.begin(), overpass_json.end(), &handler);
  if (!ok) throw DecodeError(handler.error().empty() ? "invalid JSON" : handler.error());
  return data;
}

}  // namespace tovrik::routing::osm
