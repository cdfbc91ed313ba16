#pragma once
// A block of memory shared with another process: an anonymous file (memfd) of a fixed size,
// sealed so that neither process can shrink it, grow it or seal it further, and mapped here. The
// side that creates it hands the descriptor over; the side that is handed one checks it first.

#include <cstddef>
#include <memory>
#include <string>

namespace quillon {

class SharedArea {
  public:
    // A new area of `bytes`, zeroed, sealed and mapped, its descriptor close-on-exec; nothing,
    // and the reason with the system's text in `error`, when the system refuses a step.
    static std::unique_ptr<SharedArea> Create(std::size_t bytes, std::string& error);
    // Maps the area behind `fd`, which it owns from now on (also closed on failure), once
    // CheckSealedArea passed; nothing otherwise, with the reason in `error`.
    static std::unique_ptr<SharedArea> Adopt(int fd, std::size_t bytes, std::string& error);
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    int Fd() const { return fd_; }

  private:
    SharedArea(int fd, void* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}

    int fd_;
    void* data_;
    std::size_t size_;
};

// Whether `fd` is an anonymous file sealed against shrinking, growing and further seals, exactly
// `bytes` long: only then can a mapping of it never lose its pages under the one who maps it.
// False with the reason in `error` and a system error code in `code` (EINVAL for a wrong seal or
// size) otherwise.
bool CheckSealedArea(int fd, std::size_t bytes, std::string& error, int& code);

}  // namespace quillon
