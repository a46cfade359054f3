#include "base/token.h"

#include <gtest/gtest.h>

#include <string>

namespace koldar {
namespace {

TEST(NextToken, SplitsAtEachDelimiterAndStaysAtTheEnd) {
  char text[] = "A,B";
  char delimiter = 'x';
  char* rest = nullptr;
  EXPECT_STREQ(next_token(text, ",", &delimiter, &rest), "A");
  EXPECT_EQ(delimiter, ',');
  EXPECT_STREQ(rest, "B");
  EXPECT_STREQ(next_token(nullptr, ",", &delimiter, &rest), "B");
  EXPECT_EQ(delimiter, '\0');
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(next_token(nullptr, ",", &delimiter, &rest), "");
    EXPECT_EQ(delimiter, '\0');
  }
}

TEST(NextToken, ConsecutiveDelimitersGiveEmptyTokens) {
  char text[] = "K = V";
  char delimiter = 0;
  EXPECT_STREQ(next_token(text, " =", &delimiter, nullptr), "K");
  EXPECT_EQ(delimiter, ' ');
  EXPECT_STREQ(next_token(nullptr, " =", &delimiter, nullptr), "");
  EXPECT_EQ(delimiter, '=');
  EXPECT_STREQ(next_token(nullptr, " =", &delimiter, nullptr), "");
  EXPECT_EQ(delimiter, ' ');
  EXPECT_STREQ(next_token(nullptr, " =", &delimiter, nullptr), "V");
  EXPECT_EQ(delimiter, '\0');
}

}  // namespace
}  // namespace koldar
