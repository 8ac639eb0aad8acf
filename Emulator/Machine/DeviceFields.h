// The field reader of a [[device]] entry (or of a table inside one) for the device kinds: typed
// reads with defaults and bounds, and the first problem kept, named by its field
// ("drives[1].port: used twice"). Header-only, as the kinds registry beside it.
#pragma once

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Emulator {

// A read that fails records its problem in Error (only the first one is kept) and returns the
// default, so a kind reads all its fields and checks Ok() once.
class DeviceFields {
 public:
  // Prefix names the table in the messages: "" for the entry itself, Item() for a table of an
  // array field.
  DeviceFields(const toml::table &Table, std::string Prefix, std::string &Error)
      : mTable(Table), mPrefix(std::move(Prefix)), mError(Error) {}

  bool Ok() const { return mError.empty(); }
  bool Fail(std::string_view Key, std::string_view Problem) {
    if (mError.empty()) mError = mPrefix + std::string(Key) + ": " + std::string(Problem);
    return false;
  }
  // Every key of the table must be one of Known.
  bool OnlyKnown(std::initializer_list<std::string_view> Known) {
    for (auto &&[Key, Node] : mTable) {
      if (std::find(Known.begin(), Known.end(), Key.str()) == Known.end()) return Fail(Key.str(), "unknown field");
    }
    return true;
  }
  const toml::node *Get(std::string_view Key) const { return mTable.get(Key); }
  bool Has(std::string_view Key) const { return mTable.contains(Key); }

  uint64_t Integer(std::string_view Key, uint64_t Default, uint64_t Maximum) {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Default;
    if (!Node->is_integer() || Node->as_integer()->get() < 0) {
      Fail(Key, "expected a non-negative integer");
      return Default;
    }
    const auto Value = static_cast<uint64_t>(Node->as_integer()->get());
    if (Value > Maximum) {
      Fail(Key, "at most " + std::to_string(Maximum));
      return Default;
    }
    return Value;
  }
  std::string String(std::string_view Key, std::string Default = {}, size_t MaximumLength = 4096) {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Default;
    if (!Node->is_string()) {
      Fail(Key, "expected a string");
      return Default;
    }
    std::string Value = Node->as_string()->get();
    if (Value.size() > MaximumLength) {
      Fail(Key, "at most " + std::to_string(MaximumLength) + " characters");
      return Default;
    }
    return Value;
  }
  bool Boolean(std::string_view Key, bool Default) {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Default;
    if (!Node->is_boolean()) {
      Fail(Key, "expected true or false");
      return Default;
    }
    return Node->as_boolean()->get();
  }
  // The tables of an array field (absent: none); more than MaximumCount of them is a problem.
  std::vector<const toml::table *> Tables(std::string_view Key, size_t MaximumCount = Unbounded) {
    return Items<toml::table, const toml::table *>(Key, MaximumCount, "tables");
  }
  // The strings of an array field (absent: none).
  std::vector<std::string> Strings(std::string_view Key) {
    return Items<std::string, std::string>(Key, Unbounded, "strings");
  }

  // The prefix that names table Index of the array field Array in messages: "drives[2].".
  std::string Item(std::string_view Array, size_t Index) const {
    return mPrefix + std::string(Array) + "[" + std::to_string(Index) + "].";
  }

 private:
  static constexpr size_t Unbounded = std::numeric_limits<size_t>::max();

  // The elements of array field Key, each a T kept as an Item (a table by its pointer, a string
  // by its text). An element of another type, or more than MaximumCount of them, is a problem:
  // then none is returned.
  template <class T, class Item>
  std::vector<Item> Items(std::string_view Key, size_t MaximumCount, std::string_view What) {
    std::vector<Item> Found;
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Found;
    const std::string Expected = "expected an array of " +
                                 (MaximumCount != Unbounded ? "at most " + std::to_string(MaximumCount) + " " : "") +
                                 std::string(What);
    const toml::array *Array = Node->as_array();
    if (Array == nullptr || Array->size() > MaximumCount) {
      Fail(Key, Expected);
      return Found;
    }
    for (const toml::node &Element : *Array) {
      const auto *Typed = Element.as<T>();
      if (Typed == nullptr) {
        Fail(Key, Expected);
        return {};
      }
      if constexpr (std::is_same_v<T, toml::table>) {
        Found.push_back(Typed);
      } else {
        Found.push_back(Typed->get());
      }
    }
    return Found;
  }

  const toml::table &mTable;
  std::string mPrefix;
  std::string &mError;
};

}  // namespace Emulator
