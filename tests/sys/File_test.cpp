/*
 * Exercises the file layer against real files in temporary folders, then its path rules on plain
 * text. The file behaviours are lambdas in one table, and a single test runs them in turn, each in
 * a folder of its own. Two helpers carry most of them: one makes a file with given bytes, the
 * other reads it back through a fresh descriptor, so a case can tell what a name leads to now from
 * what an older descriptor still holds. The remaining tests compare folder and name rules with
 * tables of expected answers, some of them on one system only.
 */
#include "sys/File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "support/TempDir.h"

namespace karuvo {
namespace {

// The bytes of the file at path, read through a descriptor of its own; "<none>" when it cannot be opened.
std::string Contents(const std::string& path) {
    const UniqueFd file = OpenExisting(path, FileAccess::Read);
    if (!file.IsOpen()) return "<none>";
    // A single read of at most 4096 bytes does for the short texts used here; a longer file would
    // come back cut.
    std::string bytes(4096, '\0');
    const std::int64_t got = ReadSome(file.Get(), bytes.data(), bytes.size());
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// Stops at the first step that fails. It cannot overwrite: CreateNew refuses a name that is taken,
// so a true result also shows that the name was free.
bool Make(const std::string& path, std::string_view bytes) {
    UniqueFd file = CreateNew(path, 0666);
    return file.IsOpen() && WriteAll(file.Get(), bytes) && SyncFile(file.Get()) && file.Close();
}

// A folder path longer than the 260 characters Windows allows without help, made one level at a time.
std::string LongFolder(const std::string& base) {
    std::string folder = base;
    // Each level adds 41 characters, a slash and 40 equal letters. From a base of 20 the size goes
    // 61, 102 and so on to 266, and the seventh level ends the loop at 307. The single names stay
    // short, so it is the whole path that is long.
    for (int level = 0; folder.size() <= 300; ++level) {
        folder += "/" + std::string(40, static_cast<char>('a' + level));
        // An empty result means a level could not be made; the caller then reports errno.
        if (!MakeFolder(folder, 0700)) return {};
    }
    return folder;
}

// run returns void because the ASSERT macros leave the function they stand in with a plain return.
// A failed one therefore ends its own case, and the loop goes on to the next.
struct Case {
    const char* name;
    std::function<void(const test::TempDir& dir)> run;
};

// Each behaviour the core relies on, the same on both systems.
const Case kCases[] = {
    {"a new file is refused where one stands, and the old one is left",
     [](const test::TempDir& dir) {
         const std::string path = dir.File("list.csv");
         ASSERT_TRUE(Make(path, "old"));
         // Cleared first, so that the EEXIST below can only come from this attempt and not from an
         // earlier call.
         errno = 0;
         EXPECT_FALSE(CreateNew(path, 0666).IsOpen());
         EXPECT_EQ(errno, EEXIST);
         EXPECT_EQ(Contents(path), "old");
     }},
    {"a second lock of one file is busy, from another descriptor, until the first is closed",
     [](const test::TempDir& dir) {
         const std::string path = dir.File("list.csv");
         ASSERT_TRUE(Make(path, "rows"));
         // Not const, unlike the second: it is closed by hand below to give up the lock.
         UniqueFd first = OpenExisting(path, FileAccess::ReadWrite);
         const UniqueFd second = OpenExisting(path, FileAccess::Read);
         ASSERT_TRUE(first.IsOpen() && second.IsOpen());
         ASSERT_TRUE(LockExclusiveNow(first.Get()));
         errno = 0;
         // The lock goes with the opened file, not with the process, so a second opening in the
         // same process is turned away, and at once instead of waiting.
         EXPECT_FALSE(LockExclusiveNow(second.Get()));
         EXPECT_EQ(errno, EWOULDBLOCK);
         // Only takers of the lock heed it: the bytes stay readable through the other descriptor.
         std::string bytes(4, '\0');
         EXPECT_EQ(ReadAt(second.Get(), bytes.data(), bytes.size(), 0), 4);
         EXPECT_EQ(bytes, "rows");
         ASSERT_TRUE(first.Close());
         EXPECT_TRUE(LockExclusiveNow(second.Get()));
     }},
    {"a file renamed over an open, locked file replaces it; the holder keeps the old bytes",
     [](const test::TempDir& dir) {
         const std::string target = dir.File("book.xlsx");
         const std::string draft = dir.File("draft.xlsx");
         ASSERT_TRUE(Make(target, "old"));
         ASSERT_TRUE(Make(draft, "new"));
         // Opened before the rename, so this descriptor stays with the old file while the name
         // moves on to the new one.
         const UniqueFd held = OpenExisting(target, FileAccess::Read);
         ASSERT_TRUE(held.IsOpen());
         ASSERT_TRUE(LockExclusiveNow(held.Get()));
         ASSERT_TRUE(RenameOver(draft, target)) << ErrorDescription(errno);
         EXPECT_EQ(Contents(target), "new");
         FileStatus gone;
         EXPECT_FALSE(StatPath(draft, gone, false));
         std::string bytes(3, '\0');
         EXPECT_EQ(ReadAt(held.Get(), bytes.data(), bytes.size(), 0), 3);
         EXPECT_EQ(bytes, "old");
     }},
    {"a file deleted while open frees its name at once for a new file; the open one keeps its bytes",
     [](const test::TempDir& dir) {
         const std::string path = dir.File("list.csv");
         ASSERT_TRUE(Make(path, "old"));
         const UniqueFd held = OpenExisting(path, FileAccess::Read);
         ASSERT_TRUE(held.IsOpen());
         ASSERT_TRUE(LockExclusiveNow(held.Get()));
         ASSERT_TRUE(RemoveFile(path)) << ErrorDescription(errno);
         FileStatus gone;
         EXPECT_FALSE(StatPath(path, gone, false));
         // Make needs a free name, so its success while held is still open shows that the deletion
         // did not wait for the last descriptor to close.
         EXPECT_TRUE(Make(path, "new")) << ErrorDescription(errno);
         EXPECT_EQ(Contents(path), "new");
         std::string bytes(3, '\0');
         EXPECT_EQ(ReadAt(held.Get(), bytes.data(), bytes.size(), 0), 3);
         EXPECT_EQ(bytes, "old");
     }},
    {"a path over 260 characters: made, written, stated, renamed over, deleted",
     [](const test::TempDir& dir) {
         const std::string folder = LongFolder(dir.Path());
         ASSERT_FALSE(folder.empty()) << ErrorDescription(errno);
         const std::string path = folder + "/list.csv";
         ASSERT_GT(path.size(), 260u);
         ASSERT_TRUE(Make(path, "old"));
         // Four bytes against the three of "old", so the size checked after the rename tells which
         // file stands there.
         ASSERT_TRUE(Make(path + ".new", "new!"));
         ASSERT_TRUE(RenameOver(path + ".new", path)) << ErrorDescription(errno);
         FileStatus status;
         ASSERT_TRUE(StatPath(path, status, true));
         EXPECT_TRUE(status.regular);
         EXPECT_EQ(status.size, 4);
         EXPECT_EQ(Contents(path), "new!");
         EXPECT_TRUE(RemoveFile(path));
         EXPECT_FALSE(StatPath(path, status, true));
         EXPECT_EQ(errno, ENOENT);
     }},
    {"a Japanese file name in a Japanese folder, to the system and to std::filesystem",
     [](const test::TempDir& dir) {
         const std::string folder = dir.File("ＩＤリスト保存先");
         ASSERT_TRUE(MakeFolder(folder, 0700));
         errno = 0;
         EXPECT_FALSE(MakeFolder(folder, 0700));
         EXPECT_EQ(errno, EEXIST);
         const std::string path = folder + "/友達募集一覧.csv";
         ASSERT_TRUE(Make(path, "rows"));
         EXPECT_EQ(Contents(path), "rows");
         // The conversion matters on Windows, where a std::filesystem::path built from a plain
         // char string is read in the system's code page and not as UTF-8.
         EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(path)));
         EXPECT_EQ(Utf8FromPath(PathFromUtf8(path).filename()), "友達募集一覧.csv");
         EXPECT_EQ(dir.Names(), std::vector<std::string>{"ＩＤリスト保存先"});
     }},
    {"stat and identity: one file under two descriptors, a folder, nothing",
     [](const test::TempDir& dir) {
         const std::string path = dir.File("a.csv");
         ASSERT_TRUE(Make(path, "12345"));
         const UniqueFd one = OpenExisting(path, FileAccess::Read);
         const UniqueFd two = OpenExisting(path, FileAccess::ReadWrite);
         FileStatus a, b, folder, other;
         ASSERT_TRUE(StatFile(one.Get(), a) && StatFile(two.Get(), b));
         EXPECT_TRUE(a.regular);
         EXPECT_EQ(a.size, 5);
         EXPECT_EQ(a.id, b.id);
         // Same size and same bytes as a.csv, so nothing but the identity can tell the two apart.
         ASSERT_TRUE(Make(dir.File("b.csv"), "12345"));
         ASSERT_TRUE(StatPath(dir.File("b.csv"), other, true));
         EXPECT_NE(a.id, other.id);
         ASSERT_TRUE(StatPath(dir.Path(), folder, true));
         EXPECT_TRUE(folder.folder);
         EXPECT_FALSE(folder.regular);
         errno = 0;
         EXPECT_FALSE(OpenExisting(dir.File("missing.csv"), FileAccess::Read).IsOpen());
         EXPECT_EQ(errno, ENOENT);
     }},
    {"reading at an offset leaves the file's own offset, and a cut file ends where it was cut",
     [](const test::TempDir& dir) {
         const std::string path = dir.File("a.csv");
         ASSERT_TRUE(Make(path, "header\r\nrow"));
         const UniqueFd file = OpenExisting(path, FileAccess::ReadWrite);
         // "header", the line end and "row" make 6 + 2 + 3 = 11 bytes; the offset now stands at 11
         // and must still be there after both reads.
         ASSERT_EQ(SeekToEnd(file.Get()), 11);
         std::string bytes(6, '\0');
         EXPECT_EQ(ReadAt(file.Get(), bytes.data(), bytes.size(), 0), 6);
         EXPECT_EQ(bytes, "header");
         // Offset 20 lies past the end: that is a read of 0 bytes, not an error.
         EXPECT_EQ(ReadAt(file.Get(), bytes.data(), bytes.size(), 20), 0);
         EXPECT_EQ(CurrentOffset(file.Get()), 11);
         // Keeps the 8 bytes of "header" and its line end and drops "row".
         ASSERT_TRUE(Truncate(file.Get(), 8));
         // The move to the new end is needed before writing: from an offset left at 11, the write
         // would leave a gap of zero bytes after the eighth.
         ASSERT_EQ(SeekToEnd(file.Get()), 8);
         ASSERT_TRUE(WriteAll(file.Get(), "next\r\n"));
         EXPECT_EQ(Contents(path), "header\r\nnext\r\n");
     }},
    {"a folder one may write is told so, and telling leaves nothing in it",
     [](const test::TempDir& dir) {
         EXPECT_TRUE(MayWrite(dir.Path()));
         EXPECT_TRUE(MayWrite(dir.Path() + "/"));
         // Comes after both calls, so a trial file left by either of them would show here.
         EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(dir.Path())));
         errno = 0;
         EXPECT_FALSE(MayWrite(dir.File("missing")));
         EXPECT_EQ(errno, ENOENT);
     }},
};

TEST(FileTest, BehavesAlikeOnBothSystems) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since several use the same names, such as list.csv, and Make
        // fails on a name that is taken.
        const test::TempDir dir;
        c.run(dir);
    }
}

// The rules of both systems are text, so both tables run on both.
TEST(FileTest, TheUsersFoldersFollowEachSystemsRules) {
    struct FoldersCase {
        const char* what;
        UserFolders got;
        UserFolders expected;
    };
    // The XDG arguments are the settings folder, the data folder and the home. An absolute folder
    // is used as it is, an empty or relative one gives way to the home's, and without an absolute
    // home the result is empty. Separators at the end are not doubled: "/c/" gives "/c/karuvo".
    const FoldersCase cases[] = {
        {"XDG folders", XdgUserFolders("/c/", "/d", "/h"), {"/c/karuvo", "/d/karuvo"}},
        {"unset or relative XDG folders: the home's",
         XdgUserFolders("", "rel", "/h/"),
         {"/h/.config/karuvo", "/h/.local/share/karuvo"}},
        {"no home either", XdgUserFolders("", "", "rel"), {"", ""}},
        {"Windows",
         WindowsUserFolders("C:\\Users\\花子\\AppData\\Roaming", "C:\\Users\\花子\\AppData\\Local\\"),
         {"C:\\Users\\花子\\AppData\\Roaming\\Karuvo", "C:\\Users\\花子\\AppData\\Local\\Karuvo"}},
        {"Windows, a share", WindowsUserFolders("\\\\server\\home\\u", ""), {"\\\\server\\home\\u\\Karuvo", ""}},
        {"Windows, relative or on a drive's current folder", WindowsUserFolders("AppData", "C:AppData"), {"", ""}},
    };
    for (const FoldersCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.settings, c.expected.settings);
        EXPECT_EQ(c.got.data, c.expected.data);
    }
}

TEST(FileTest, AWindowsFolderHoldsWhatLiesWithinIt) {
    struct WithinCase {
        const char* path;
        const char* folder;
        bool within;
    };
    // Case and the kind of slash do not count, but a match must end where a folder name ends:
    // "C:\Program FilesX\" begins with the same letters and is still outside. A folder lies within
    // itself, and an empty folder holds nothing.
    const WithinCase cases[] = {
        {"C:\\Program Files\\Karuvo\\", "C:\\Program Files", true},
        {"c:/program files/Karuvo/", "C:\\Program Files\\", true},
        {"C:\\Program Files\\", "C:\\Program Files", true},
        {"C:\\Program Files (x86)\\Karuvo\\", "C:\\Program Files", false},
        {"C:\\Program FilesX\\", "C:\\Program Files", false},
        {"C:\\Users\\u\\Karuvo\\", "C:\\Program Files", false},
        {"C:\\Program Files\\Karuvo\\", "", false},
    };
    for (const WithinCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(IsWithinWindowsFolder(c.path, c.folder), c.within);
    }
}

#ifdef _WIN32
// What the system names: an install under Program Files keeps its settings and library in the user's folders.
TEST(FileTest, WindowsNamesItsProgramAndUserFolders) {
    const UserFolders folders = ThisUsersFolders();
    EXPECT_TRUE(folders.settings.ends_with("\\Karuvo")) << folders.settings;
    EXPECT_TRUE(folders.data.ends_with("\\Karuvo")) << folders.data;
    EXPECT_NE(folders.settings, folders.data);
    EXPECT_TRUE(IsSystemProgramFolder("C:\\Program Files\\Karuvo\\"));
    EXPECT_TRUE(IsSystemProgramFolder("c:\\windows\\system32\\"));
    // The separator is added because the user folders come without one at the end, while the paths
    // asked about here end in one.
    EXPECT_FALSE(IsSystemProgramFolder(folders.data + "\\"));
    // Cuts the path just after its last separator, leaving the folder of the running test program.
    // The check thus fails if the tests are run from a system program folder.
    EXPECT_FALSE(IsSystemProgramFolder(ExecutablePath().substr(0, ExecutablePath().find_last_of("\\/") + 1)));
}
#endif

// A name read from a file (a workbook's list) must stay in its folder: on Windows a backslash leaves it, a colon
// names a stream of another file or a drive.
TEST(FileTest, APlainFileNameHasNoPartThatLeadsElsewhere) {
    // Each row states the answer for both systems, but a build checks just the column of the
    // system it runs on.
    struct NameCase {
        const char* name;
        bool onLinux;
        bool onWindows;
    };
    // A forward slash is refused on both systems, wherever it stands; the rows with a backslash or
    // a colon are plain names on Linux, where these are ordinary characters.
    const NameCase cases[] = {
        {"リスト.csv", true, true},   {"list-k3x9q2.csv", true, true}, {"a/b.csv", false, false},
        {"/b.csv", false, false},     {"a\\b.csv", true, false},       {"..\\b.csv", true, false},
        {"a.txt:b.csv", true, false}, {"C:b.csv", true, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        EXPECT_EQ(IsPlainFileName(c.name), c.onWindows);
#else
        EXPECT_EQ(IsPlainFileName(c.name), c.onLinux);
#endif
    }
}

}  // namespace
}  // namespace karuvo
