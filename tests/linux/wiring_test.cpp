// The wiring read from the environment: what each port's host speaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux_machine.h"
#include "support/environment.h"
#include "support/fixture.h"

namespace palven {
namespace {

using testing::EnvironmentKept;

// Each test holds the returned object for its whole body, because the saved values come back in
// its destructor. Returning it works although copying is deleted: the braced value is built
// directly in the caller's variable.
EnvironmentKept wiring_variables() {
    return EnvironmentKept{"PALVEN_COM1", "PALVEN_COM2", "PALVEN_CHARSET", "LANG", "LC_ALL", "LC_CTYPE"};
}

TEST(Wiring, palven_charset_sets_both_ports_and_else_each_endpoint_decides) {
    const struct {
        const char* name;
        const char* charset;  // PALVEN_CHARSET, nullptr: unset
        HostCharset com1;     // COM1 exec:, COM2 a device, in a UTF-8 locale
        HostCharset com2;
    } cases[] = {
        {"unset", nullptr, HostCharset::utf8, HostCharset::cp437},
        {"utf-8", "utf-8", HostCharset::utf8, HostCharset::utf8},
        {"UTF8", "UTF8", HostCharset::utf8, HostCharset::utf8},
        {"cp437", "cp437", HostCharset::cp437, HostCharset::cp437},
        {"CP437", "CP437", HostCharset::cp437, HostCharset::cp437},
    };
    // This has to come before the setenv calls, as its constructor unsets the six names and would
    // wipe them.
    const EnvironmentKept kept = wiring_variables();
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("PALVEN_COM1", "exec:sh", 1);
    ::setenv("PALVEN_COM2", "/dev/ttyUSB0", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable outlives a round of the loop, so the null case removes it instead of
        // relying on being first in the table.
        if (c.charset) {
            ::setenv("PALVEN_CHARSET", c.charset, 1);
        } else {
            ::unsetenv("PALVEN_CHARSET");
        }
        LinuxWiring wiring;
        std::string error;
        ASSERT_TRUE(wiring_from_environment(wiring, error)) << error;
        // Index 0 is COM1 and index 1 is COM2. In the unset case one UTF-8 locale gives utf8 for
        // the exec: program but cp437 for the device.
        EXPECT_EQ(wiring.charset_of(0), c.com1);
        EXPECT_EQ(wiring.charset_of(1), c.com2);
    }
}

// A replay reads its bytes as the recording says, whatever PALVEN_CHARSET
// and the locale say; a recording that does not say is read as they do.
TEST(Wiring, a_replay_reads_its_bytes_as_recorded) {
    const EnvironmentKept kept = wiring_variables();
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("PALVEN_CHARSET", "cp437", 1);
    testing::TempDir dir;
    const std::string header = "palven 3.1 2026-12-31T12:00:00Z log 0\n0.000001 open exec:sh 2400 8N1\n";
    // The pairs differ in extension case, .LOG with .TIM and .log with .tim. The variables name
    // just the log, so the charset line counts only if the timing file is found from it.
    dir.write("utf8.LOG", "x");
    dir.write("utf8.TIM", header + "0.000001 charset utf-8\n0.000002 rx 1\n");
    dir.write("silent.log", "x");
    dir.write("silent.tim", header + "0.000002 rx 1\n");
    ::setenv("PALVEN_COM1", ("replay:" + dir.file("utf8.LOG")).c_str(), 1);
    ::setenv("PALVEN_COM2", ("replay:" + dir.file("silent.log")).c_str(), 1);
    LinuxWiring wiring;
    std::string error;
    ASSERT_TRUE(wiring_from_environment(wiring, error)) << error;
    // PALVEN_CHARSET is cp437 here, so utf8 can come only from the recording.
    EXPECT_EQ(wiring.charset_of(0), HostCharset::utf8);
    EXPECT_EQ(wiring.charset_of(1), HostCharset::cp437);
    ::unsetenv("PALVEN_CHARSET");
    // The wiring was filled before the unset, so the charset it holds is cleared too.
    wiring.charset.reset();
    EXPECT_EQ(wiring.charset_of(1), HostCharset::cp437);  // not a program of this locale
}

TEST(Wiring, an_unknown_charset_is_refused_with_its_name) {
    const EnvironmentKept kept = wiring_variables();
    ::setenv("PALVEN_CHARSET", "latin1", 1);
    LinuxWiring wiring;
    std::string error;
    EXPECT_FALSE(wiring_from_environment(wiring, error));
    EXPECT_EQ(error, "PALVEN_CHARSET must be cp437 or utf-8, not \"latin1\"");
}

}  // namespace
}  // namespace palven
