// The process's handle table: one table for every kind of handle (files, devices, find handles,
// events, processes). A handle value is a multiple of 4 and never 0 or INVALID_HANDLE_VALUE.
#pragma once

#include <cstddef>
#include <memory>

#include "win/types.h"

namespace zvplatform {

// Base of every object a handle can name. The object is released with its last reference:
// CloseHandle drops the table's reference; a call in progress keeps its own.
class KernelObject {
 public:
  virtual ~KernelObject();
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the entry; false when `h` names nothing.
bool RemoveHandle(HANDLE h);
std::size_t OpenHandleCount();

}  // namespace zvplatform
