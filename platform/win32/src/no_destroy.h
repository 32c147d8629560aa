// Process-wide state that is built on first use and never destroyed: the
// library's unload handling runs after the static objects of the process may
// already be gone, and other threads may still call in while the process
// ends. The owners empty it at unload instead, so nothing stays on the heap
// once the library is unmapped.
#pragma once

#include <new>
#include <utility>

namespace win32::detail {

template <typename T>
class NoDestroy {
  public:
    NoDestroy() { new (storage_) T(); }
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace win32::detail
