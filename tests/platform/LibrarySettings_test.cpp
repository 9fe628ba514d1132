/*
 * Checks where the library database lies by default and how the [Library] section of a settings
 * file changes that. The first test hands every folder in as an argument and compares the
 * resulting path; the second writes settings files into a temporary folder and reads each back
 * with ReadLibrarySettings.
 */
#include "platform/LibrarySettings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Files.h"
#include "support/TempDir.h"
#include "sys/File.h"

namespace karuvo {
namespace {

TEST(LibrarySettingsTest, DefaultPath) {
    struct Case {
        const char* what;
        std::string ini;
        std::string exeDir;
        std::string xdgDataHome;
        std::string home;
        std::string expected;
    };
    const Case cases[] = {
        {"settings beside the program", "/opt/k/line_csv.ini", "/opt/k/", "/d", "/h", "/opt/k/library.sqlite3"},
        {"XDG data home", "/h/.config/karuvo/line_csv.ini", "/usr/bin/", "/d", "/h", "/d/karuvo/library.sqlite3"},
        {"a relative XDG data home is ignored", "/h/.config/karuvo/line_csv.ini", "/usr/bin/", "rel", "/h",
         "/h/.local/share/karuvo/library.sqlite3"},
        {"home", "/h/.config/karuvo/line_csv.ini", "/usr/bin/", "", "/h", "/h/.local/share/karuvo/library.sqlite3"},
        {"neither", "/x/line_csv.ini", "/usr/bin/", "", "", "/x/library.sqlite3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The config home is passed empty because only the data folder of the result counts here.
        EXPECT_EQ(DefaultLibraryPath(c.ini, c.exeDir, XdgUserFolders("", c.xdgDataHome, c.home).data), c.expected);
    }
}

TEST(LibrarySettingsTest, ReadsTheSection) {
    test::TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    test::WriteBytes(ini, "[Library]\r\nPath=lib/mine.sqlite3\r\nEnabled=0\r\n");
    LibrarySettings settings = ReadLibrarySettings(ini);
    EXPECT_FALSE(settings.Enabled);
    // A relative Path is resolved against the folder of the settings file, so lib/mine.sqlite3
    // lands inside the temporary folder.
    EXPECT_EQ(settings.Path, dir.File("lib/mine.sqlite3"));
    test::WriteBytes(ini, "[Library]\r\nPath=/abs/l.sqlite3\r\n");
    settings = ReadLibrarySettings(ini);
    // This file has no Enabled entry, and the missing one reads as true.
    EXPECT_TRUE(settings.Enabled);
    EXPECT_EQ(settings.Path, "/abs/l.sqlite3");
    // own_home.sh gives every test its own XDG folders
    test::WriteBytes(ini, "");
    EXPECT_NE(ReadLibrarySettings(ini).Path.find("/karuvo/library.sqlite3"), std::string::npos);
}

}  // namespace
}  // namespace karuvo
