/*
 * Places a test buffer directly against a protected page using mmap and mprotect. The mapping
 * belongs to the object, which cannot be copied and unmaps it when destroyed.
 */
#pragma once
// Bytes that end right at an inaccessible page, so that any read or write past them crashes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace penlore::testing {

class GuardedMemory {
 public:
  explicit GuardedMemory(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds the guard page. With 4096-byte pages, 5000 bytes map
    // 12288, and the data starts at 8192 - 5000 = 3192. The start is therefore aligned only as far
    // as the size is.
    total_ = (size + page - 1) / page * page + page;
    void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + total_ - page, page, PROT_NONE) != 0)
      throw std::runtime_error("mprotect failed");
    data_ = base_ + total_ - page - size;
  }
  explicit GuardedMemory(const std::vector<uint8_t>& bytes) : GuardedMemory(bytes.size()) {
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedMemory() { munmap(base_, total_); }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  uint8_t* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

 private:
  size_t size_, total_;
  uint8_t* base_;
  uint8_t* data_;
};

}  // namespace penlore::testing
