#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace rn::test {

// The process in a time zone given by its POSIX rule (no time zone database needed) for as long
// as this lives; the one before comes back after.
class InTimeZone {
public:
    explicit InTimeZone(const char *tz)
    {
        if (const char *saved = std::getenv("TZ"))
            m_saved = saved;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~InTimeZone()
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    InTimeZone(const InTimeZone &) = delete;
    InTimeZone &operator=(const InTimeZone &) = delete;

private:
    std::optional<std::string> m_saved;
};

} // namespace rn::test
