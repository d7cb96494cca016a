// The ordered parameter index and its node chains.
#include "ov/ir/circuit/param_index.h"

#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/grow.h"

namespace ov_ir {

// Names are returned in the index's entry order, the same order ids() and without() use.
std::vector<std::string> ParamIndex::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> ParamIndex::ids() const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.emplace_back(name, entry.id);
  return out;
}

std::vector<std::uint32_t> ParamIndex::nodes(std::string_view name) const {
  std::vector<std::uint32_t> out;
  for_each_node(name, [&](std::uint32_t n) { out.push_back(n); });
  return out;
}

void ParamIndex::reserve_more(std::size_t names, std::size_t links) {
  // kEnd marks the end of a chain, so every link number must stay below it.
  OV_REQUIRE(links_.size() + links < kEnd, "a circuit cannot name variables more than {} times",
             kEnd - 1);
  // Capacity at least doubles, so many small reservations do not reallocate every time.
  if (entries_.size() + names > entries_.values_container().capacity()) {
    entries_.reserve(std::max(entries_.size() + names, 2 * entries_.size()));
  }
  ov::reserve_for(links_, links);
}

// Each name's links form a singly linked chain through links_ in the order they were added. last
// makes appending O(1). A name already present keeps its first id, and the id passed in is
// ignored.
void ParamIndex::add(std::string name, std::uint64_t id, std::uint32_t node) {
  auto it = entries_.find(name);
  if (it == entries_.end()) it = entries_.emplace(std::move(name), Entry{id}).first;
  const auto link = static_cast<std::uint32_t>(links_.size());
  links_.push_back(Link{node, kEnd});
  Entry& e = it.value();
  // last == kEnd means the chain is empty, as it is for a new entry.
  if (e.last == kEnd) {
    e.first = link;
  } else {
    links_[e.last].next = link;
  }
  e.last = link;
}

// Unlinks every link of the name that points at node, not just the first. Unknown names are
// ignored, and a name left with no links is erased.
void ParamIndex::remove(std::string_view name, std::uint32_t node) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  Entry& e = it.value();
  std::uint32_t prev = kEnd;
  for (std::uint32_t l = e.first; l != kEnd;) {
    const std::uint32_t next = links_[l].next;
    if (links_[l].node == node) {
      // The link stays in the array, unreachable; copies compact it away.
      if (prev == kEnd) {
        e.first = next;
      } else {
        links_[prev].next = next;
      }
      // When the tail is removed, last moves back to prev, which is kEnd once the chain is empty.
      if (e.last == l) e.last = prev;
    } else {
      prev = l;
    }
    l = next;
  }
  if (e.first == kEnd) entries_.erase(it);
}

// Copies the chain into fresh, contiguous links of this index, so links left unreachable by remove
// are not carried over.
void ParamIndex::append_entry(const ParamIndex& from, const std::string& name, const Entry& entry) {
  Entry copy{entry.id};
  for (std::uint32_t l = entry.first; l != kEnd; l = from.links_[l].next) {
    const auto link = static_cast<std::uint32_t>(links_.size());
    links_.push_back(Link{from.links_[l].node, kEnd});
    if (copy.last == kEnd) {
      copy.first = link;
    } else {
      links_[copy.last].next = link;
    }
    copy.last = link;
  }
  entries_.emplace(name, copy);
}

// dropped is indexed by entry position in iteration order and must have an element for every
// entry.
ParamIndex ParamIndex::without(const std::vector<bool>& dropped) const {
  ParamIndex out;
  out.entries_.reserve(entries_.size());
  out.links_.reserve(links_.size());
  std::size_t pos = 0;
  for (const auto& [name, entry] : entries_) {
    if (!dropped[pos++]) out.append_entry(*this, name, entry);
  }
  return out;
}

// The listed names come first, in the order given, skipping unknown and repeated names. All other
// entries follow in their existing order, and the rebuild also compacts the links.
void ParamIndex::move_to_front(std::span<const std::string> names) {
  ParamIndex out;
  out.entries_.reserve(entries_.size());
  out.links_.reserve(links_.size());
  for (const auto& name : names) {
    const auto it = entries_.find(name);
    if (it == entries_.end() || out.contains(name)) continue;
    out.append_entry(*this, it->first, it->second);
  }
  for (const auto& [name, entry] : entries_) {
    if (!out.contains(name)) out.append_entry(*this, name, entry);
  }
  *this = std::move(out);
}

}  // namespace ov_ir
