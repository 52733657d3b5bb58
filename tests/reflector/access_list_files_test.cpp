/*
 * Loads access lists from a temporary directory and checks both the result and the error text,
 * which starts with the path and, for a bad rule, gives the line too.
 */
#include "reflector/access_list_files.h"

#include <gtest/gtest.h>

#include "tests/helpers/temp_dir.h"

namespace {

TEST(AccessListFilesTest, AFileThatCannotBeReadNamesItself) {
    const TempDir dir;
    std::string error;
    EXPECT_FALSE(loadAccessList(dir.path() + "/missing", error));
    EXPECT_EQ(error, dir.path() + "/missing: cannot be read");
    EXPECT_FALSE(loadAccessList(dir.path(), error)) << "a directory is no list";
    // The valid first line makes the error count to 2.
    const std::string bad = dir.write("bad.list", "G4ABC\n300.1.1.1\n");
    EXPECT_FALSE(loadAccessList(bad, error));
    EXPECT_EQ(error, bad + ":2: '300.1.1.1' is no IPv4 address or CIDR block");
    const std::string empty = dir.write("empty.list", "");
    EXPECT_TRUE(loadAccessList(empty, error));
}

}  // namespace
