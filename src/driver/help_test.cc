#include "driver/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"

namespace koldar {
namespace {

std::vector<std::string> captured_lines(void (*print)()) {
  std::string out;
  bool on_error = false;
  console_set_sink([&](ConsoleStream stream, std::string_view text) {
    if (stream != CON_OUT) on_error = true;
    out.append(text);
  });
  print();
  console_set_sink({});
  EXPECT_FALSE(on_error);
  EXPECT_TRUE(!out.empty() && out.back() == '\n');
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(PrintHelp, TwentyTwoLinesAfterTheVersionLine) {
  std::vector<std::string> lines = captured_lines(print_help);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0].rfind("KOLDAR Version 1.1" + std::string(15, ' '), 0), 0u);
  EXPECT_NE(lines[0].find("1993"), std::string::npos);
  EXPECT_EQ(lines[1], "連続解凍 & 実行　Tools program");
  EXPECT_EQ(lines[2], "使用法: KOLDAR [/オプション [/オプション...] ] 転送元Dir 転送先Dir ");
  EXPECT_EQ(lines[19], " Defalut: /R[ECURSIVE] /SO[RT][=NAME] /D[OC] /NOE[MPTY] /NOCON[F] /NOCOP[Y]");
  EXPECT_EQ(lines[21], "各オプションの詳細とデファルト解釈についてはドキュメントを参照。");
}

TEST(PrintBanner, ThreeLines) {
  std::vector<std::string> lines = captured_lines(print_banner);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "KOLDAR  Copyright (C) 1993 the Ventis project");
  EXPECT_EQ(lines[1].rfind("unsfx for LArc/LHarc/ldiff/arc/pak/pkzip", 0), 0u);
  EXPECT_EQ(lines[2], " ");
}

}  // namespace
}  // namespace koldar
