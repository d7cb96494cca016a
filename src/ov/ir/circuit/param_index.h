// The circuit's free variables: one entry per name in order of first use, with the variable's
// id and the nodes that name it (once per slot, directly or inside an expression), in the order
// they were added. Flat storage (an insertion-ordered hash map and one array of node links), so
// that copying it for a bound circuit costs two array copies and a variational loop finds a name
// in one probe.
#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov_ir {

class ParamIndex {
 public:
  // How a name's nodes are chained through the link array.
  struct Entry {
    std::uint64_t id = 0;
    std::uint32_t first = kEnd, last = kEnd;
  };
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<std::string> names() const;
  // (name, id) in order.
  std::vector<std::pair<std::string, std::uint64_t>> ids() const;
  bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The entry's position in the order, or npos.
  std::size_t position(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? npos : static_cast<std::size_t>(it - entries_.begin());
  }
  // Calls f(node) for every node listed under the entry at `pos`, in insertion order.
  template <typename F>
  void for_each_node_at(std::size_t pos, F&& f) const {
    const Entry& e = entries_.values_container()[pos].second;
    for (std::uint32_t l = e.first; l != kEnd; l = links_[l].next) f(links_[l].node);
  }
  template <typename F>
  void for_each_node(std::string_view name, F&& f) const {
    if (const std::size_t pos = position(name); pos != npos) for_each_node_at(pos, f);
  }
  std::vector<std::uint32_t> nodes(std::string_view name) const;

  // Makes room for `names` more entries and `links` more node links, so that add cannot fail.
  void reserve_more(std::size_t names, std::size_t links);
  // Lists `node` under `name`, creating the entry with `id` if the name is new (an existing
  // entry keeps its id and place). Within the room reserved it cannot fail: the name arrives
  // built, and moving it does not allocate.
  void add(std::string name, std::uint64_t id, std::uint32_t node);

  // Unlists `node` from `name` (every listing of it); an entry left without nodes is dropped,
  // the others keep their order.
  void remove(std::string_view name, std::uint32_t node);

  // The index without the entries whose positions are marked, the others in their order.
  ParamIndex without(const std::vector<bool>& dropped) const;
  // Moves the given names (those indexed) to the front in the given order; the others keep
  // their relative order.
  void move_to_front(std::span<const std::string> names);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Link {
    std::uint32_t node;
    std::uint32_t next;
  };
  using Map = tsl::ordered_map<std::string, Entry, Hash, std::equal_to<>,
                               std::allocator<std::pair<std::string, Entry>>,
                               std::vector<std::pair<std::string, Entry>>>;

  // Appends `from`'s entry for `name` (and its chain, compacted) to this index.
  void append_entry(const ParamIndex& from, const std::string& name, const Entry& entry);

  Map entries_;
  std::vector<Link> links_;
};

}  // namespace ov_ir
