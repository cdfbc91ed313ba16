#pragma once
// How many capture helpers one user may run at once. Each helper pins a packet ring of kernel
// memory that no user limit covers, so the package's configuration bounds them per user:
//
//   /etc/quillon/capture.conf
//   MaxHelpersPerUser=4

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr int DefaultMaxHelpersPerUser = 4;
inline constexpr int MostHelpersPerUser = 64;

// The limit `text` sets in its last MaxHelpersPerUser=N line (N from 1 to MostHelpersPerUser);
// DefaultMaxHelpersPerUser without such a line or with a value out of range. Blank lines and
// lines starting with '#' are comments.
int MaxHelpersPerUserIn(std::string_view text);
// The limit the configuration file at `path` sets; the default when it cannot be read.
int ReadMaxHelpersPerUser(const std::string& path);
// Where the package installs the configuration (/etc/quillon/capture.conf for /usr).
std::string CaptureConfigurationPath();

// One of a user's places for a running helper, held until it is destroyed or the process ends.
class HelperSlot {
  public:
    // Takes a free place of `uid`'s `limit`; none when all are held (`error` then says so) or
    // no place can be made (`error` gives the reason). Root needs no place: it is never limited.
    static std::unique_ptr<HelperSlot> Take(uid_t uid, int limit, std::string& error);
    ~HelperSlot();
    HelperSlot(const HelperSlot&) = delete;
    HelperSlot& operator=(const HelperSlot&) = delete;

  private:
    explicit HelperSlot(int fd) : fd_(fd) {}
    int fd_;
};

// The message of a start beyond `limit` helpers.
std::string TooManyHelpersText(int limit);

}  // namespace quillon
