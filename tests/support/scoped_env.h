#pragma once
// Sets (or unsets) one environment variable of the test process for a scope
// and restores the earlier state afterwards. On Windows it works on the
// process environment block, which is what the program reads there.
#include <optional>
#include <string>

namespace korvanta::testing {

class scopedEnv {
 public:
  scopedEnv(std::string name, std::optional<std::string> value);
  ~scopedEnv();
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// The platform part: read, set, unset (nullopt).
std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::optional<std::string>& value);

inline scopedEnv::scopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), before_(getEnv(name_)) {
  setEnv(name_, value);
}
inline scopedEnv::~scopedEnv() { setEnv(name_, before_); }

}  // namespace korvanta::testing
