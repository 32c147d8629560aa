// One server of a kind per device directory.
#include "serving/directory_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "board/test_rig.h"

namespace {

TEST(DirectoryLock, ASecondOfTheSameKindIsRefusedNamingTheHolder) {
    board::RuntimeDir dir;
    auto first = serving::DirectoryLock::take(dir.path(), ".test.lock", "test server");
    ASSERT_TRUE(first) << first.error();

    // flock() locks belong to the open file, so a second open in this
    // process is refused as another process's would be.
    auto second = serving::DirectoryLock::take(dir.path(), ".test.lock", "test server");
    EXPECT_FALSE(second);
    EXPECT_EQ(second.error(), "another test server already serves " + dir.path() + " (process " +
                                  std::to_string(getpid()) + ")");

    // Another kind has a lock of its own.
    auto other = serving::DirectoryLock::take(dir.path(), ".other.lock", "other server");
    EXPECT_TRUE(other) << other.error();
}

TEST(DirectoryLock, IsFreeAgainOnceLetGoAndTheFileStays) {
    board::RuntimeDir dir;
    const std::string path = dir.path() + "/.test.lock";
    auto first = serving::DirectoryLock::take(dir.path(), ".test.lock", "test server");
    ASSERT_TRUE(first) << first.error();
    first.value().reset();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // no stale pid

    auto again = serving::DirectoryLock::take(dir.path(), ".test.lock", "test server");
    EXPECT_TRUE(again) << again.error();
}

TEST(DirectoryLock, ALinkInPlaceOfTheFileIsNotFollowed) {
    board::RuntimeDir dir;
    const std::string target = dir.path() + "/elsewhere";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/.test.lock").c_str()), 0);
    auto lock = serving::DirectoryLock::take(dir.path(), ".test.lock", "test server");
    EXPECT_FALSE(lock);
    EXPECT_EQ(lock.error().rfind("cannot open " + dir.path() + "/.test.lock: ", 0), 0u)
        << lock.error();
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

}  // namespace
