// FileMapping: a read-only shared mapping of a file's first bytes, unmapped when the
// owner goes. Its bytes are the file's page cache as it is at each moment, writes made
// since the mapping included.
//
//   std::optional<platform::posix::FileMapping> mapped = FileMapping::Of(fd, 16 * 1024);
//   if (mapped) ::send(socket, mapped->bytes().data(), size, 0);  // size from fstat
//
// The bytes are for the kernel to read (send, write), never user space: a page past the
// file's end, where the file was cut short meanwhile, raises SIGBUS when user space
// touches it, and fails the call with EFAULT when the kernel does.
//
// Not thread-safe to move; the mapping itself may be read from any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

namespace platform::posix {

class FileMapping {
 public:
  // The first `length` bytes of `fd`'s file (which may be shorter), or nothing where the
  // file cannot be mapped.
  static std::optional<FileMapping> Of(int fd, std::size_t length) {
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return std::nullopt;
    return FileMapping(address, length);
  }

  ~FileMapping() {
    if (address_ != nullptr) ::munmap(address_, length_);
  }
  FileMapping(FileMapping&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)),
        length_(std::exchange(other.length_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept {
    if (this != &other) {
      std::swap(address_, other.address_);
      std::swap(length_, other.length_);
    }
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // The mapped range, the file's size or not.
  [[nodiscard]] std::span<const char> bytes() const {
    return {static_cast<const char*>(address_), length_};
  }

 private:
  FileMapping(void* address, std::size_t length) : address_(address), length_(length) {}

  void* address_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace platform::posix
