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
    serving::DirectoryLock first(dir.path(), ".test.lock", "test server");
    ASSERT_TRUE(first.ok()) << first.error();

    // flock() locks belong to the open file, so a second open in this
    // process is refused as another process's would be.
    serving::DirectoryLock second(dir.path(), ".test.lock", "test server");
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "another test server already serves " + dir.path() + " (process " +
                                  std::to_string(getpid()) + ")");

    // Another kind has a lock of its own.
    serving::DirectoryLock other(dir.path(), ".other.lock", "other server");
    EXPECT_TRUE(other.ok()) << other.error();
}

TEST(DirectoryLock, IsFreeAgainOnceLetGoAndTheFileStays) {
    board::RuntimeDir dir;
    const std::string path = dir.path() + "/.test.lock";
    auto first = std::make_unique<serving::DirectoryLock>(dir.path(), ".test.lock", "test server");
    ASSERT_TRUE(first->ok());
    first.reset();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // no stale pid

    serving::DirectoryLock again(dir.path(), ".test.lock", "test server");
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST(DirectoryLock, ALinkInPlaceOfTheFileIsNotFollowed) {
    board::RuntimeDir dir;
    const std::string target = dir.path() + "/elsewhere";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/.test.lock").c_str()), 0);
    serving::DirectoryLock lock(dir.path(), ".test.lock", "test server");
    EXPECT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().rfind("cannot open " + dir.path() + "/.test.lock: ", 0), 0u)
        << lock.error();
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

}  // namespace
