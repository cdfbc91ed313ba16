#pragma once
// A folder of a test's own: made fresh under /tmp, and removed with everything in it when the
// test is done with it.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillon::test {

class TempFolder {
  public:
    // A new folder "/tmp/quillon-<name>-XXXXXX"; throws when none can be made.
    explicit TempFolder(const std::string& name = "test") {
        std::string pattern = "/tmp/quillon-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace quillon::test
