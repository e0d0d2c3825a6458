// Pins the local time zone to Europe/Berlin for the life of an object and
// puts back the zone that was set before, so that local-time conversions in a
// test give the same seconds on every machine.
#ifndef TESTS_SUPPORT_BERLIN_TIME_H_
#define TESTS_SUPPORT_BERLIN_TIME_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testing_support {

class BerlinTime {
 public:
  BerlinTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~BerlinTime() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  BerlinTime(const BerlinTime&) = delete;
  BerlinTime& operator=(const BerlinTime&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_BERLIN_TIME_H_
