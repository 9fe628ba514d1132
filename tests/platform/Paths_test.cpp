#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace karuvo {
namespace {

TEST(PathsTest, ExecutableDirIsTheFolderOfThisProgram) {
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(dir + "platform_Paths_test", "/proc/self/exe"));
    EXPECT_EQ(ConfigFilePath(), dir + "line_csv.ini");
}

}  // namespace
}  // namespace karuvo
