// The test machine's own services where they follow DOS rules that the
// program relies on.

#include "support/fixture.h"

namespace palven::testing {
namespace {

TEST(SimMachineConsole, a_key_without_a_character_reads_as_0_and_then_its_scan_code) {
    SimMachine machine;
    machine.keys({0x1E61, 0x3B00, 0x011B});
    EXPECT_EQ(machine.console_read(), 'a');
    EXPECT_EQ(machine.console_read(), 0);
    EXPECT_TRUE(machine.console_ready());
    EXPECT_EQ(machine.console_read(), 0x3B);
    EXPECT_EQ(machine.console_read(), 0x1B);
    EXPECT_FALSE(machine.console_ready());
    EXPECT_THROW(machine.console_read(), SimStalled);
}

TEST(SimMachineConsole, display_string_stops_at_the_dollar) {
    SimMachine machine;
    machine.display_string("done\a$ignored");
    EXPECT_EQ(machine.console_output(), "done\a");
}

}  // namespace
}  // namespace palven::testing
