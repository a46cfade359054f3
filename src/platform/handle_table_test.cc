#include "platform/handle_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace koldar::posix_detail {
namespace {

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(HandleTable, HandlesCountFromFiveAndTakeTheLowestFree) {
  HandleTable handles;
  const int a = open_null(), b = open_null(), c = open_null();
  EXPECT_EQ(handles.add(a), 5);
  EXPECT_EQ(handles.add(b), 6);
  EXPECT_EQ(handles.add(c), 7);
  ASSERT_NE(handles.find(6), nullptr);
  EXPECT_EQ(handles.find(6)->fd, b);
  EXPECT_FALSE(handles.find(6)->time_pending);

  OpenFile taken;
  ASSERT_TRUE(handles.take(6, &taken));
  EXPECT_EQ(taken.fd, b);
  EXPECT_EQ(handles.find(6), nullptr);
  EXPECT_FALSE(handles.take(6, &taken));
  EXPECT_TRUE(fd_open(b));  // the caller owns it now
  EXPECT_EQ(handles.add(b), 6);

  for (int unknown : {-1, 0, 4, 8, 1000}) {
    EXPECT_EQ(handles.find(unknown), nullptr) << unknown;
    EXPECT_FALSE(handles.take(unknown, &taken)) << unknown;
  }
}

TEST(HandleTable, APendingStampGoesWithTheFileAndTheTableClosesWhatItHolds) {
  int kept = -1, left = -1;
  {
    HandleTable handles;
    kept = open_null();
    left = open_null();
    const int first = handles.add(kept);
    handles.add(left);
    OpenFile* file = handles.find(first);
    ASSERT_NE(file, nullptr);
    file->time_pending = true;
    file->time = 0x1234;
    file->date = 0x5678;
    OpenFile taken;
    ASSERT_TRUE(handles.take(first, &taken));
    EXPECT_TRUE(taken.time_pending);
    EXPECT_EQ(taken.time, 0x1234);
    EXPECT_EQ(taken.date, 0x5678);
  }
  EXPECT_TRUE(fd_open(kept));
  EXPECT_FALSE(fd_open(left));
  ::close(kept);
}

}  // namespace
}  // namespace koldar::posix_detail
