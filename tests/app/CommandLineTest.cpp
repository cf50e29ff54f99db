// The command line every command shares, on a tool whose rows follow its
// values: options of rows that only exist once an earlier value is stored.
#include "app/cli/ToolCommands.h"

#include "DynamicRowsTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct Parsed
{
    int status;
    MeshSettings settings;
    std::string out;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "mesh-tool");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    Parsed result;
    ToolParamList params;
    kMeshTool.describe(result.settings, params);
    ToolCommandLine line(kMeshTool, result.settings, params);
    line.setup = [](CLI::App& app) { app.name("quarrow mesh-tool"); };
    testing::internal::CaptureStdout();
    result.status = line.parse((int)argv.size(), argv.data(), "mesh-tool");
    result.out = testing::internal::GetCapturedStdout();
    return result;
}
}  // namespace

TEST(CommandLine, OptionsOfRowsThatFollowAnEarlierValue)
{
    // Given before or after the value that makes them, with either spelling.
    for (auto args : {std::vector<std::string>{"--mesh", "3", "--material-3", "red", "--level", "4"},
                      std::vector<std::string>{"--material-3=red", "--level=4", "--mesh=3"}})
    {
        Parsed p = parse(args);
        ASSERT_EQ(p.status, -1) << args[0];
        ASSERT_EQ(p.settings.materials.size(), 3u);
        EXPECT_STREQ(p.settings.materials[0].c_str(), "default");
        EXPECT_STREQ(p.settings.materials[2].c_str(), "red");
        EXPECT_EQ(p.settings.level, 4);
    }
    // The rows are the record's: the range rule of the row still holds.
    EXPECT_EQ(parse({"--mesh", "1", "--level", "12"}).settings.level, 9);

    // Help lists the rows as the given values make them.
    Parsed help = parse({"--mesh", "2", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--material-2"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--material-3"), std::string::npos) << help.out;
}

TEST(CommandLine, UsageErrorsAfterTheRowsSettle)
{
    for (auto args : {std::vector<std::string>{"--mesh", "2", "--material-3", "red"},
                      std::vector<std::string>{"--material-1", "red"}, std::vector<std::string>{"--bogus"},
                      std::vector<std::string>{"--level", "high"}, std::vector<std::string>{"--level"}})
        EXPECT_EQ(parse(args).status, 2) << args[0];
}

TEST(CommandLine, ChangedHookOnlyForValuesThatChange)
{
    g_meshChangedCalls = 0;
    Parsed p = parse({"--level", "3"});
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(g_meshChangedCalls, 1);  // the level, once; the final pass stores the same value
}
