#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/line_editor.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class HandsetDisplaysTest : public ScenarioTest {
  protected:
    std::string type(const std::string& text) { return type_handset(text); }
};

}  // namespace

TEST_F(HandsetDisplaysTest, DumpEveryCommand) {
    load_and_start("example", "PME_CODE 123\n");
    ASSERT_FALSE(HasFatalFailure());
    example_traffic(50);
    type("WID=80\r");
    for (const auto& c : handset_command_table) {
        std::string out = type(std::string(c.mnemonic) + "\r");
        std::printf("%s\n", out.c_str() + (out.size() > 2 ? 2 : 0));
    }
}
