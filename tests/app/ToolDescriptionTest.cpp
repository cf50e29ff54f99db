// The editing rules of the rows, the registry, the job frame and the summary.
#include "app/tools/ToolDescription.h"
#include "app/tools/ToolJob.h"
#include "core/VoxFeedback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>

namespace
{
// Each field is the backing store for one row in describeAll. The defaults double as expected
// results: refused text must leave them alone, so "4x" typed into Level still shows 9 and a
// refused colour still shows 1,2,3.
struct AllKinds : ToolSettings
{
    bool flag = false;
    int32_t level = 9;
    int32_t free = 0;
    int32_t count = 2;
    uint8_t plain = 0;
    uint8_t scaled = 0;
    float ranged = 0.5f;
    float open = 0;
    TVec3 offset{0, 0, 0};
    uint8_t rgb[3] = {1, 2, 3};
    int32_t choice = 0;
    TString mode = "b";
    TString path;
    TArray<TString> files;
    QX_TOOL_SETTINGS(AllKinds)
};

// The rows write straight into the fields of s, so s has to outlive p. Row order matters too: the
// header is row 0, the parent the other rows are checked against, and one test picks the Choice
// row by its index.
void describeAll(AllKinds& s, ToolParamList& p)
{
    p.header("Group");
    p.boolean(s.flag, "Flag", "");
    p.integer(s.level, "Level", "", 1, 9, true);
    p.integer(s.free, "Free", "");
    // With clampOnlyAbove only the upper bound is enforced while editing: 1000000 becomes 10000,
    // but 1 stays 1 although the minimum is 2.
    p.integer(s.count, "Count", "", 2, 10000).clampOnlyAbove();
    p.byte(s.plain, "Plain", "");
    // The typed 0 to 100 is stretched over the whole byte, and the row shows the stored byte, not
    // the typed number. Typing 50 gives 12750 / 100, truncated to 127.
    p.byte(s.scaled, "Scaled", "", 0, 100, true);
    p.real(s.ranged, "Ranged", "", 0, 1, 3);
    p.real(s.open, "Open", "");
    p.vec3(s.offset, "Offset", "");
    p.color(s.rgb, "Colour", "");
    p.options(s.choice, "Choice", "", {"a", "b", "c"});
    p.optionsText(s.mode, "Mode", "", {"a", "b"});
    p.saveFile(s.path, kSaveVoxFilter, "Out", "");
    p.openFiles(s.files, {"png", "tga"}, "Files", "");
}
}  // namespace

TEST(ToolParams, EditingRulesPerKind)
{
    // The shown text is what the row displays after the attempt, so for refused input it is the
    // field's default.
    struct Case
    {
        const char* label;
        const char* typed;
        bool accepted;
        const char* shown;
    };
    // Numbers out of range are pulled to the nearest limit and still accepted: 300 in a plain byte
    // stops at 255 instead of wrapping to 44, and an oversized integer stops at the 32-bit
    // maximum. Malformed text is refused as a whole, as is a vector with a component too few. A
    // colour component above 255 is refused as well, not clamped.
    const Case cases[] = {
        {"Flag", "true", true, "true"},
        {"Flag", "maybe", false, "false"},
        {"Level", "12", true, "9"},  // clamped and shown clamped
        {"Level", "-3", true, "1"},
        {"Level", "4x", false, "9"},
        {"Free", "-40000", true, "-40000"},
        {"Free", "99999999999", true, "2147483647"},
        {"Count", "1000000", true, "10000"},  // held to its maximum...
        {"Count", "1", true, "1"},  // ...but a low count is left to validation
        {"Plain", "300", true, "255"},
        {"Scaled", "50", true, "127"},  // (50 - 0) * 255 / 100
        {"Scaled", "100", true, "255"},
        {"Scaled", "150", true, "255"},
        {"Ranged", "1.5", true, "1.000"},
        {"Ranged", "0.25", true, "0.250"},
        {"Open", "-1234.5", true, "-1234.50"},  // min 0 = max 0: no range
        {"Open", "nan", false, "0.00"},
        {"Offset", "1,2.5,-3", true, "1.00,2.50,-3.00"},
        {"Offset", "1,2", false, "0.00,0.00,0.00"},
        {"Colour", "255,128,0", true, "255,128,0"},
        {"Colour", "256,0,0", false, "1,2,3"},
        {"Choice", "c", true, "c"},
        {"Choice", "z", false, "a"},
        {"Mode", "a", true, "a"},
        {"Out", "x.vox", true, "x.vox"},
        {"Files", "a.png", true, "1 items selected"},
    };
    for (const Case& c : cases)
    {
        // A fresh record for every case keeps a value stored by one case from showing up as the
        // default of the next.
        AllKinds s;
        ToolParamList params;
        describeAll(s, params);
        const ToolParam* row = nullptr;
        // There is no break, so the last row with a matching label would win; the labels in
        // describeAll are distinct, which makes that irrelevant here.
        for (const ToolParam& p : params)
            if (!strcmp(p.label, c.label))
                row = &p;
        // This has to be an ASSERT, since the lines below dereference the row.
        ASSERT_NE(row, nullptr) << c.label;
        EXPECT_EQ(row->parent, 0);
        EXPECT_STREQ(params.groupOf(1), "Group");
        EXPECT_EQ(storeText(*row, c.typed), c.accepted) << c.label << " " << c.typed;
        EXPECT_STREQ(paramValueText(*row).c_str(), c.shown) << c.label << " " << c.typed;
    }
}

TEST(ToolParams, OptimizeTargetCountIsHeldTo10000)
{
    const ToolDescription* tool = findTool("optimization");
    ASSERT_NE(tool, nullptr);
    // The rows point into this object, so it must stay alive for as long as params is used.
    std::unique_ptr<ToolSettings> settings = tool->create();
    ToolParamList params;
    tool->describe(*settings, params);
    // Finding the row returns from the test. Running out of rows reaches FAIL, so renaming the
    // label cannot turn this into a test that checks nothing.
    for (const ToolParam& p : params)
        if (!strcmp(p.label, "Optimize target-count"))
        {
            EXPECT_TRUE(storeText(p, "1000000"));
            EXPECT_STREQ(paramValueText(p).c_str(), "10000");
            return;
        }
    FAIL() << "no target-count row";
}

TEST(ToolParams, OptionIndexIsMinusOneForUnknownText)
{
    AllKinds s;
    ToolParamList params;
    describeAll(s, params);
    // Index 11 counts the header as row 0. The label check below catches a row inserted earlier in
    // describeAll before the wrong one is edited.
    const ToolParam& choice = params[11];
    ASSERT_STREQ(choice.label, "Choice");
    EXPECT_EQ(storeOption(choice, "b"), 1);
    EXPECT_EQ(s.choice, 1);
    // Unlike storeText, which refuses an unknown option and keeps the old index, storeOption
    // overwrites the field with -1.
    EXPECT_EQ(storeOption(choice, "zzz"), -1);
    EXPECT_EQ(s.choice, -1);
}

TEST(ToolParams, SaveExtensionRule)
{
    // Only the last extension counts and its case is ignored. A bare "vox" has no dot, so it is a
    // name without an extension.
    const struct
    {
        const char* path;
        bool ok;
    } cases[] = {
        {"out.vox", true}, {"OUT.VOX", true}, {"a.vox.vox", true}, {"out.vox.txt", false},
        {"out", false},    {"vox", false},    {"out.voxx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasSaveExtension(c.path, "vox"), c.ok) << c.path;
    EXPECT_STREQ(kInvalidExtensionMessage, "Invalid filename extension");
}

TEST(ToolSummary, VolumeInThreeDigitGroups)
{
    // Groups are counted from the right, so only the leading one may be shorter than three digits.
    // 1000 and 1000000001 check that inner groups keep their zeros, and the last case is the
    // largest 64-bit value.
    const struct
    {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {1234567, "1 234 567"},
        {1000000, "1 000 000"},
        {1000000001, "1 000 000 001"},
        {18446744073709551615ull, "18 446 744 073 709 551 615"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(groupedNumber(c.value).c_str(), c.text);
    ToolResult result;
    result.shapeCount = 12;
    result.totalVolume = 1000;
    EXPECT_STREQ(summaryText(result).c_str(), "Total shape count: 12\nTotal shape volume: 1 000");
}

TEST(ToolRegistry, NamesAreUniqueAndEveryToolDescribesItself)
{
    // Shared by all tools, because a command name must be unique across the registry and not just
    // within its own tool.
    std::set<std::string> commands;
    for (const ToolDescription* tool : toolRegistry())
    {
        // If two tools had the same name, the lookup could return only one of them and this would
        // fail for the other.
        EXPECT_EQ(findTool(tool->name), tool);
        std::unique_ptr<ToolSettings> settings = tool->create();
        ToolParamList params;
        tool->describe(*settings, params);
        for (const ToolAction& action : tool->actions)
        {
            // one positional input per command
            int positional = 0;
            // A row without an action counts towards every command of the tool. One shared
            // positional row plus one tied to a single action would therefore give that action 2
            // and fail.
            for (const ToolParam& p : params)
                positional += p.positional && (!p.action || !strcmp(p.action, action.cliName));
            EXPECT_LE(positional, 1) << action.cliName;
        }
        for (const ToolParam& p : params)
        {
            // The name must match an action of this same tool; a misspelt one would also drop out
            // of the positional count above unnoticed.
            if (p.action)
            {
                bool known = false;
                for (const ToolAction& action : tool->actions)
                    known = known || !strcmp(p.action, action.cliName);
                EXPECT_TRUE(known) << tool->name << " " << p.label << " names no action of its tool";
            }
            // Headers hold no value, so they are the only rows allowed to have no field.
            if (p.kind != ParamKind::Header)
            {
                EXPECT_NE(p.field, nullptr) << tool->name << " " << p.label;
            }
            // A null or empty command-line name skips the loop and passes. Otherwise only
            // lower-case letters, digits and hyphens are accepted.
            for (const char* c = p.cliName; c && *c; ++c)
                EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-') << p.cliName;
        }
        for (const ToolAction& action : tool->actions)
        {
            // The second member is false when the set already held the name, which is how a
            // duplicate shows up.
            EXPECT_TRUE(commands.insert(action.cliName).second) << action.cliName;
            const ToolDescription* owner = nullptr;
            // Addresses are compared, so the lookup must return the registry's own entry and not a
            // copy of it.
            EXPECT_EQ(findToolAction(action.cliName, &owner), &action);
            EXPECT_EQ(owner, tool);
        }
    }
    for (const char* expected : {"compress", "decompress", "unique-names"})
        EXPECT_EQ(commands.count(expected), 1u) << expected;
}

// ---- job frame

namespace
{
// Each field steers one callback below: a negative value fails validation, fail makes the driver
// return false, and show decides whether a summary is wanted.
struct JobSettings : ToolSettings
{
    int value = 1;
    bool fail = false;
    bool show = true;
    QX_TOOL_SETTINGS(JobSettings)
};

// Host calls are logged in order, so a test can compare the whole sequence. The thread that
// constructs the host is taken as the UI thread.
struct FakeHost : IToolJobHost
{
    RecordingFeedback feedback;
    std::vector<std::string> calls;
    std::thread::id uiThread = std::this_thread::get_id();
    void messageBox(const char* text) override { calls.push_back(std::string("box:") + text); }
    VoxFeedback* jobFeedback() override { return &feedback; }
    // Control stays here until the feedback has recorded an 'f' event. A job that ended without
    // finish() would leave this loop spinning and hang the test.
    void runJob(void (*start)(void*), void* context) override
    {
        calls.push_back("shown");
        start(context);
        // The modal loop: wait for the worker's finish().
        while (feedback.count('f') == 0)
            std::this_thread::yield();
        calls.push_back("closed");
    }
    void showSummary(const char* text) override { calls.push_back(std::string("summary:") + text); }
};

// Set by driveJob and compared with the host's uiThread afterwards to tell which thread the driver
// ran on.
std::thread::id g_driverThread;
// Null means valid; any other return is the text for the message box. Zero passes.
const char* validateJob(const ToolSettings& s)
{
    return static_cast<const JobSettings&>(s).value < 0 ? "Value must not be negative" : nullptr;
}
// The totals are filled in before the return value is decided, so a failing run has something to
// summarise too.
bool driveJob(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& s = static_cast<JobSettings&>(settings);
    g_driverThread = std::this_thread::get_id();
    s.value = 99;  // a copy: the caller's record must not change
    result.shapeCount = 3;
    result.totalVolume = 4096;
    printMessage(feedback, "working");
    return !s.fail;
}
bool wantsSummary(const ToolSettings& s)
{
    return static_cast<const JobSettings&>(s).show;
}
}  // namespace

TEST(ToolJob, ValidatesRunsOnAWorkerAndShowsTheSummary)
{
    ToolAction action{"Go", "go", "", &validateJob, &driveJob, true, &wantsSummary};
    JobSettings settings;
    FakeHost host;
    ToolResult result;
    EXPECT_EQ(runToolJob(action, settings, host, &result), kJobSucceeded);
    // Still 1 and not 99, although the driver wrote to the settings it was given.
    EXPECT_EQ(settings.value, 1);
    EXPECT_NE(g_driverThread, host.uiThread);
    EXPECT_EQ(result.totalVolume, 4096u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"shown", "closed",
                                                    "summary:Total shape count: 3\nTotal shape volume: 4 096"}));
    EXPECT_TRUE(host.feedback.contains('l', "working"));

    // A failed run still shows what it reached; without "Show results" nothing.
    settings.fail = true;
    // Calls pile up in a host, so each run gets its own.
    FakeHost failed;
    // The result argument is left out here; the summary must appear without it.
    EXPECT_EQ(runToolJob(action, settings, failed), kJobFailed);
    EXPECT_EQ(failed.calls.size(), 3u);
    settings.show = false;
    FakeHost quiet;
    EXPECT_EQ(runToolJob(action, settings, quiet), kJobFailed);
    EXPECT_EQ(quiet.calls, (std::vector<std::string>{"shown", "closed"}));
}

TEST(ToolJob, OutOfMemoryFailsTheJobWithAMessage)
{
    // An exception that leaves a std::thread's function ends the process, so it has to be caught
    // on the worker itself and not around the modal loop.
    auto throwing = [](ToolSettings&, ToolResult&, VoxFeedback* feedback) -> bool {
        printMessage(feedback, "allocating");
        throw std::bad_alloc();
    };
    for (bool worker : {true, false})
    {
        // The validation and summary callbacks are both null, so the job must start without the
        // one and finish without the other.
        ToolAction action{"Go", "go", "", nullptr, throwing, worker, nullptr};
        JobSettings settings;
        FakeHost host;
        EXPECT_EQ(runToolJob(action, settings, host), kJobFailed) << worker;
        std::vector<std::string> expected{"box:Out of memory"};
        if (worker)
        {
            // The worker ended the modal loop before the box.
            expected.insert(expected.begin(), {"shown", "closed"});
            // The job must finish exactly once even when the driver throws, otherwise runJob would
            // never return.
            EXPECT_EQ(host.feedback.count('f'), 1);
        }
        EXPECT_EQ(host.calls, expected) << worker;
    }
}

TEST(ToolJob, FailedValidationStartsNothing)
{
    ToolAction action{"Go", "go", "", &validateJob, &driveJob, true, &wantsSummary};
    JobSettings settings;
    settings.value = -1;
    FakeHost host;
    EXPECT_EQ(runToolJob(action, settings, host), kJobInvalid);
    // The box is the only call: no "shown" entry means runJob was never reached.
    EXPECT_EQ(host.calls, std::vector<std::string>{"box:Value must not be negative"});
    EXPECT_EQ(host.feedback.events.count(), 0);
}

TEST(ToolJob, ShortActionsRunOnTheCallingThread)
{
    ToolAction action{"Go", "go", "", &validateJob, &driveJob, false, nullptr};
    JobSettings settings;
    FakeHost host;
    EXPECT_EQ(runToolJob(action, settings, host), kJobSucceeded);
    EXPECT_EQ(g_driverThread, host.uiThread);
    // No modal loop is entered, and with a null summary callback nothing is shown even though the
    // driver filled in the result.
    EXPECT_TRUE(host.calls.empty());
}
