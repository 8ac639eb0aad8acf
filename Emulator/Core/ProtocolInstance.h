// The record behind a protocol interface that an emulator object serves: the protocol table
// first, then a pointer to its owner. A protocol member gets only This, the address of the
// table, and finds the object that serves it through OwnerOf.
#pragma once

#include <cstddef>
#include <type_traits>

namespace Emulator {

template <class ProtocolType, class OwnerType>
struct ProtocolInstance {
  ProtocolType Table;
  OwnerType *Owner;
};

// The owner of the instance whose table is at This; nullptr for a null This.
template <class OwnerType, class ProtocolType>
OwnerType *OwnerOf(const ProtocolType *This) {
  using Instance = ProtocolInstance<ProtocolType, OwnerType>;
  static_assert(std::is_standard_layout_v<Instance>);
  static_assert(offsetof(Instance, Table) == 0);
  if (This == nullptr) return nullptr;
  // The table is the first member of a standard-layout record, so its address is the record's.
  return reinterpret_cast<const Instance *>(This)->Owner;
}

}  // namespace Emulator
