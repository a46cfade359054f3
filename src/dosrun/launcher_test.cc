// The launcher the runner builds, without DOSBox.
#include "dosrun/launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace koldar::dosrun {
namespace {

TEST(DosrunLauncher, FieldsLieWhereTheCodeReadsThem) {
  LaunchPlan plan;
  plan.drive = 3;
  plan.directory = "\\OUT\\SRC";
  plan.program = "C:\\SRC\\RUN.COM";
  plan.tail = " D:\\OUT\\SRC";
  plan.own_drive = 'X';
  std::string image;
  ASSERT_TRUE(launcher_image(plan, &image));
  ASSERT_EQ(image.size(), 0x610u);
  auto at = [&](unsigned address, std::size_t length) { return image.substr(address - 0x100, length); };
  EXPECT_EQ(at(0x100, 3), std::string("\xBC\x00\x09", 3));  // the code comes first
  EXPECT_EQ(at(0x400, 1), std::string(1, '\x03'));
  EXPECT_EQ(at(0x410, 9), std::string("\\OUT\\SRC\0", 9));
  EXPECT_EQ(at(0x490, 15), std::string("C:\\SRC\\RUN.COM\0", 15));
  EXPECT_EQ(at(0x510, 13), std::string("\x0B D:\\OUT\\SRC\r", 13));
  EXPECT_EQ(at(0x590, 11), std::string("X:\\OUT.TXT\0", 11));
  EXPECT_EQ(at(0x5B8, 14), std::string("X:\\RESULT.DAT\0", 14));
  EXPECT_EQ(at(0x5E0, 15), std::string("X:\\CHANGES.DAT\0", 15));
  // The variables, the parameter block, the FCBs, the result and the
  // record are filled in at run time.
  EXPECT_EQ(at(0x608, 0x710 - 0x608), std::string(0x710 - 0x608, '\0'));

  plan.program = std::string(128, 'A');
  EXPECT_FALSE(launcher_image(plan, &image));
  plan.program = "C:\\X.COM";
  plan.tail = std::string(127, 'A');
  EXPECT_FALSE(launcher_image(plan, &image));
}

TEST(DosrunLauncher, ResultBytes) {
  struct Row {
    std::string bytes;
    LaunchOutcome outcome;
    int code;
    int type;
  };
  const Row rows[] = {
      {std::string("R\x07\x00", 3), LAUNCH_RAN, 7, 0},
      {std::string("R\xFF\x00", 3), LAUNCH_RAN, 255, 0},
      {std::string("R\x00\x01", 3), LAUNCH_RAN, 0, 1},
      {std::string("E\x02\x00", 3), LAUNCH_NO_START, 2, 0},
      {std::string("D\x03\x00", 3), LAUNCH_NO_DIRECTORY, 3, 0},
      {std::string("O\x05\x00", 3), LAUNCH_NO_OUTPUT, 5, 0},
      {"", LAUNCH_UNKNOWN, 0, 0},
      {"R\x07", LAUNCH_UNKNOWN, 0, 0},
      {"X12", LAUNCH_UNKNOWN, 0, 0},
  };
  for (const Row& row : rows) {
    LaunchResult result = parse_launch_result(row.bytes);
    EXPECT_EQ(result.outcome, row.outcome) << row.bytes;
    EXPECT_EQ(result.code, row.code) << row.bytes;
    EXPECT_EQ(result.type, row.type) << row.bytes;
  }
}

}  // namespace
}  // namespace koldar::dosrun
