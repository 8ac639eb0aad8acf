// The record behind a protocol interface that an emulator object serves: the protocol table
// first, then a pointer to its owner. A protocol member gets only This, the address of the
// table, and finds the object that serves it through OwnerOf (or, for a record that keeps its
// own state after the table, the record through RecordOf). Every protocol instance of the
// emulator is found one of these two ways.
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

// The record whose first member, named Protocol, is the table at This: for an instance that
// keeps its state beside the table rather than in an owner object. The record must be standard
// layout, so that the address of its first member is its own.
// nullptr for a null This.
template <class RecordType, class ProtocolType>
RecordType *RecordOf(ProtocolType *This) {
  static_assert(std::is_standard_layout_v<RecordType>);
  static_assert(offsetof(RecordType, Protocol) == 0);
  static_assert(std::is_same_v<std::remove_const_t<ProtocolType>, decltype(RecordType::Protocol)>);
  return reinterpret_cast<RecordType *>(This);
}

}  // namespace Emulator
