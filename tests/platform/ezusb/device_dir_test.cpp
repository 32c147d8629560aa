// Where the devices live, and the check that keeps another user's sockets out.
#include "ezusb/device_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets or clears XDG_RUNTIME_DIR for one test and restores it after.
class RuntimeVariable {
  public:
    explicit RuntimeVariable(const char* value) {
        // The value is copied into a string at once, since the pointer from getenv may not outlive
        // the setenv or unsetenv below. When the variable was not set, saved_ stays empty.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        if (value != nullptr) {
            setenv("XDG_RUNTIME_DIR", value, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeVariable() {
        // An empty optional means the variable did not exist, which differs from one that was set
        // to an empty string. The first is unset again, the second is set back to "".
        if (saved_) {
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

  private:
    std::optional<std::string> saved_;
};

// The expected fallback path, built from the effective uid in decimal: uid 1000 gives
// /tmp/ezusb-1000.
std::string tmpForm() {
    return "/tmp/ezusb-" + std::to_string(geteuid());
}

TEST(DeviceDirectory, FollowsTheRuntimeVariable) {
    {
        RuntimeVariable set("/run/user/1234");
        EXPECT_EQ(ezusb::deviceDirectory(), "/run/user/1234/ezusb");
    }
    {
        // An empty value must count as no value. Taken literally it would give /ezusb at the root
        // of the file system.
        RuntimeVariable empty("");
        EXPECT_EQ(ezusb::deviceDirectory(), tmpForm());
    }
    {
        RuntimeVariable unset(nullptr);
        EXPECT_EQ(ezusb::deviceDirectory(), tmpForm());
    }
}

// A scratch area inside the test's own runtime directory.
class DirectoryCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // XDG_RUNTIME_DIR must be set before this fixture runs, because a std::string cannot be
        // built from the null that getenv would return. The test's name in the path keeps the
        // tests of this fixture apart.
        base_ = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/check-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // mkdir fails on a directory that already exists, so a leftover from an earlier run stops
        // the test here instead of mixing with its results.
        ASSERT_EQ(mkdir(base_.c_str(), 0700), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, so cleanup cannot fail
        // a test. remove_all deletes a symbolic link itself and does not follow it.
        std::filesystem::remove_all(base_, ignored);
    }

    std::string make(const std::string& name, mode_t mode) {
        const std::string path = base_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        // The mode is set in a second step because mkdir masks its mode with the umask: under 0022
        // a request for 0777 would yield 0755, and the test would check the wrong mode.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        // lstat looks at the path itself, so a link is not mistaken for its target. The mask drops
        // the file type and keeps the permission, setuid, setgid and sticky bits. A path that
        // cannot be read gives 0, which matches no mode expected here.
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::string base_;
};

TEST_F(DirectoryCheck, OnlyAPrivateDirectoryOfOurOwnIsSafe) {
    EXPECT_TRUE(ezusb::deviceDirectoryIsSafe(make("private", 0700)));
    EXPECT_TRUE(ezusb::deviceDirectoryIsSafe(make("readonly", 0500)));
    // Each mode gives the group or others at least one bit; 0701 and 0710 give just the search bit
    // to one of them. The directory names carry the mode in decimal, so 0750 becomes mode488.
    for (mode_t mode : {0750, 0701, 0770, 0707, 0777, 0710}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(ezusb::deviceDirectoryIsSafe(make("mode" + std::to_string(mode), mode)));
    }
    EXPECT_FALSE(ezusb::deviceDirectoryIsSafe(base_ + "/missing"));

    // The link's target passed the same check above, so only the link itself can be the reason for
    // the refusal.
    const std::string link = base_ + "/link";
    ASSERT_EQ(symlink((base_ + "/private").c_str(), link.c_str()), 0);
    EXPECT_FALSE(ezusb::deviceDirectoryIsSafe(link));

    const std::string file = base_ + "/file";
    // The temporary stream creates the file and closes it at the end of this statement. With mode
    // 0600 nothing is open to others, which leaves the file type as the reason to refuse.
    std::ofstream(file).put('x');
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_FALSE(ezusb::deviceDirectoryIsSafe(file));
}

TEST_F(DirectoryCheck, ADirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    const std::string planted = make("planted", 0700);
    // The mode stays 0700, so the owner is the only thing wrong with this directory.
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ezusb::deviceDirectoryIsSafe(planted));
    const qm::Status made = ezusb::ensureDeviceDirectory(planted);
    EXPECT_FALSE(made);
    EXPECT_NE(made.error().find("owned by uid 65534"), std::string::npos) << made.error();
}

TEST_F(DirectoryCheck, EnsureCreatesItPrivateWhateverTheUmask) {
    // The mask 0277 takes a bit from the owner too: mkdir with 0700 would leave 0500. Reaching
    // 0700 under it therefore needs more than the mode passed to mkdir.
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        const std::string dir = base_ + "/made" + std::to_string(mask);
        const mode_t old = umask(mask);
        const qm::Status made = ezusb::ensureDeviceDirectory(dir);
        // The umask belongs to the whole process, so it is put back before any check runs and
        // before anything else is created.
        umask(old);
        EXPECT_TRUE(made) << made.error();
        EXPECT_EQ(modeOf(dir), 0700u);
        // Already there and private: fine again.
        const qm::Status again = ezusb::ensureDeviceDirectory(dir);
        EXPECT_TRUE(again) << again.error();
    }
}

TEST_F(DirectoryCheck, EnsureRefusesWhatItFindsUnsafeAndLeavesIt) {
    const std::string open = make("open", 0755);
    const qm::Status opened = ezusb::ensureDeviceDirectory(open);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error().find("0755"), std::string::npos) << opened.error();
    // The mode must still be 0755: a directory found too open is reported, not quietly tightened.
    EXPECT_EQ(modeOf(open), 0755u);

    const std::string link = base_ + "/link";
    ASSERT_EQ(symlink(make("target", 0700).c_str(), link.c_str()), 0);
    const qm::Status linked = ezusb::ensureDeviceDirectory(link);
    EXPECT_FALSE(linked);
    EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();

    const std::string dangling = base_ + "/dangling";
    // The link's target does not exist. The call must fail and must not create the directory at
    // the place the link points to, which the lstat below confirms.
    ASSERT_EQ(symlink((base_ + "/nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(ezusb::ensureDeviceDirectory(dangling));
    struct stat st;
    EXPECT_NE(lstat((base_ + "/nowhere").c_str(), &st), 0) << "created through the link";

    // The parent is missing as well, and only the last component may be created, so this has to
    // fail.
    const qm::Status orphan = ezusb::ensureDeviceDirectory(base_ + "/no/parent");
    EXPECT_FALSE(orphan);
    EXPECT_NE(orphan.error().find("cannot create"), std::string::npos) << orphan.error();
}

}  // namespace
