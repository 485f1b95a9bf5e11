// Received files written under a temporary name and put in place at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files_replace.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own scratch directory, made the current one, so relative names such as
// "sub/old.bin" land inside it. A ReplaceFile goes through replace_open, optional writes to its
// stream, then replace_commit or replace_abandon, after which the target's text, mode or kind is
// checked. Counts of directory entries reveal a temporary file left behind.
class FilesReplace : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir = fs::current_path();
        // The random number and the test's name keep runs in parallel from sharing a directory.
        dir = fs::temp_directory_path() / ("files_replace_" + std::to_string(std::random_device{}()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leave the directory before removing it, or the process would be left standing in a
        // deleted one.
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    static size_t entries(const fs::path& d) {
        // Not recursive: "sub" counts as one entry whatever it holds.
        return static_cast<size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
    fs::path dir;
    fs::path old_dir;
};

TEST_F(FilesReplace, TheTargetChangesOnlyAtTheCommit) {
    struct Case {
        const char* path;
        const char* before;   // nullptr: no such file yet
        bool commit;
        std::string after;    // "<none>": no file
    };
    const Case cases[] = {
        {"new.bin", nullptr, true, "new data"},
        {"new.bin", nullptr, false, "<none>"},
        {"sub/old.bin", "old data", true, "new data"},
        {"sub/old.bin", "old data", false, "old data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.commit ? " committed" : " abandoned"));
        // The cases share one directory: without this, the new.bin committed by the first would
        // still be there for the second, which expects none.
        fs::remove(c.path);
        if (c.before != nullptr) write_file(c.path, c.before);
        // A bare name has an empty parent path, which cannot be listed, so dir takes its place.
        const fs::path parent = fs::path(c.path).parent_path().empty() ? dir : dir / fs::path(c.path).parent_path();
        // Counted once the old file is in place. For new.bin that is 1 (sub), 2 while open, then 2
        // if committed or 1 if abandoned; for sub/old.bin it is 1, 2, then 1 either way.
        const size_t files_before = entries(parent);

        ReplaceFile r;
        ASSERT_EQ(replace_open(&r, c.path), 1);
        ASSERT_NE(r.file, nullptr);
        EXPECT_EQ(fs::path(r.temporary).parent_path(), fs::path(c.path).parent_path()) << "beside its target";
        EXPECT_EQ(entries(parent), files_before + 1);
        std::fputs("new data", r.file);
        // Without the flush the text could still sit in the stream's buffer, and the target would
        // look unchanged even if it were being written directly.
        std::fflush(r.file);
        EXPECT_EQ(fs::exists(c.path) ? read_file(c.path) : "<none>", c.before ? c.before : "<none>");

        if (c.commit)
            EXPECT_EQ(replace_commit(&r), 1);
        else
            replace_abandon(&r);
        EXPECT_EQ(r.file, nullptr);
        EXPECT_EQ(fs::exists(c.path) ? read_file(c.path) : "<none>", c.after);
        EXPECT_EQ(entries(parent), files_before + (c.before == nullptr && c.commit ? 1 : 0)) << "a temporary file was left";
    }
}

TEST_F(FilesReplace, ModesOfNewAndReplacedFiles) {
    // The mask belongs to the whole process, so it is fixed here and restored at the end: 0666
    // without 022 gives 0644.
    const mode_t mask = umask(022);
    ReplaceFile r;
    ASSERT_EQ(replace_open(&r, "fresh.bin"), 1);
    ASSERT_EQ(replace_commit(&r), 1);
    EXPECT_EQ(fs::status("fresh.bin").permissions(), fs::perms(0644)) << "as fopen would create it";

    write_file("kept.bin", "x");
    // Differs from the 0644 a new file gets, so the mode can only have come from the replaced
    // file.
    fs::permissions("kept.bin", fs::perms(0640));
    ASSERT_EQ(replace_open(&r, "kept.bin"), 1);
    ASSERT_EQ(replace_commit(&r), 1);
    EXPECT_EQ(fs::status("kept.bin").permissions(), fs::perms(0640)) << "as the file it replaced";
    umask(mask);
}

TEST_F(FilesReplace, LinksDevicesAndDirectories) {
    // A symbolic link is followed: the file it points to is replaced, the
    // link stays.
    write_file("sub/real.bin", "old");
    fs::create_symlink("sub/real.bin", "link.bin");
    ReplaceFile r;
    ASSERT_EQ(replace_open(&r, "link.bin"), 1);
    std::fputs("new", r.file);
    ASSERT_EQ(replace_commit(&r), 1);
    EXPECT_TRUE(fs::is_symlink("link.bin"));
    EXPECT_EQ(read_file("sub/real.bin"), "new");
    EXPECT_EQ(entries(dir / "sub"), 1u);

    // A device cannot be replaced: it is written itself, and its failure is
    // the commit's.
    ASSERT_EQ(replace_open(&r, "/dev/full"), 1);
    // An empty temporary name marks a target written directly.
    EXPECT_TRUE(r.temporary.empty());
    std::fputs("data", r.file);
    // The few bytes fit the stream's buffer, so the full device refuses them only when the commit
    // writes them out.
    EXPECT_EQ(replace_commit(&r), 0);
    ASSERT_EQ(replace_open(&r, "/dev/null"), 1);
    EXPECT_EQ(replace_commit(&r), 1);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Nothing to write into: nothing is created.
    for (const char* path : {"sub", "sub/", "nodir/x.bin", ""}) {
        EXPECT_EQ(replace_open(&r, path), 0) << path;
        EXPECT_EQ(r.file, nullptr) << path;
    }
    // sub and link.bin; real.bin lies a level down.
    EXPECT_EQ(entries(dir), 2u);
}

TEST_F(FilesReplace, AFailedRenameIsAFailure) {
    ReplaceFile r;
    ASSERT_EQ(replace_open(&r, "x.bin"), 1);
    std::fputs("data", r.file);
    // The name is taken by a directory meanwhile: the rename cannot happen.
    fs::create_directory("x.bin");
    EXPECT_EQ(replace_commit(&r), 0);
    EXPECT_TRUE(fs::is_directory("x.bin"));
    // A failed commit must still remove its temporary file, which would make this 3.
    EXPECT_EQ(entries(dir), 2u) << "sub and x.bin only";
}

}  // namespace
