// Owns one file descriptor and closes it once.
#pragma once

#include <unistd.h>

#include <utility>

namespace sim {

// Move-only, so two objects do not close the same descriptor; -1 means nothing is held.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd(fd) {}
  ~UniqueFd() { Reset(); }
  // Leaves -1 in the source, whose destructor then closes nothing.
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor being kept.
    if (this != &other) {
      Reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  void Reset() {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }

 private:
  int fd = -1;
};

}  // namespace sim
