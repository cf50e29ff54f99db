/*
 * Checks how feedback objects throttle progress, carry the cancel flag, answer questions and
 * format text. RecordingFeedback keeps each call that gets through as an event with a one-letter
 * kind, a value and a text, and the tests count and read those events. ConsoleFeedback is checked
 * through what it writes to a temporary file. A stage has to begin before progress is counted,
 * since beginStage resets both the last percent and the cancel flag.
 */
#include "core/VoxFeedback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// For events of kind 'p' the value is the whole percent that was posted.
std::vector<int> postedPercents(const RecordingFeedback& f)
{
    std::vector<int> v;
    for (const RecordingFeedback::Event& e : f.events)
        if (e.kind == 'p')
            v.push_back(e.value);
    return v;
}

std::string readAll(FILE* file)
{
    std::string text;
    // The file was just written through the same stream, and C requires repositioning between
    // writing and reading.
    rewind(file);
    char piece[256];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), file)) > 0)
        text.append(piece, n);
    return text;
}
}  // namespace

TEST(VoxFeedback, ProgressPostsOncePerWholePercent)
{
    // A fraction is cut to a whole percent and posted only if that differs from the last one:
    // 0.015 gives 1 and posts, 0.019 gives 1 again and does not.
    struct Step
    {
        float fraction;
        bool posts;
    };
    const Step steps[] = {
        {0.005f, false},  // percent 0 equals the value beginStage set
        {0.015f, true},   {0.019f, false}, {0.025f, true}, {0.505f, true}, {0.509f, false},
        {-1.0f, true},    // negative always posts
        {-1.0f, true},    {0.0f, true},    // -1 left -100 as the last percent
        {1.0f, true},     {1.0f, false},
    };
    RecordingFeedback f;
    f.beginStage(0, "Stage %d", 1);
    int posted = 0;
    for (const Step& s : steps)
    {
        f.progress(s.fraction, "at %.3f", s.fraction);
        posted += s.posts;
        EXPECT_EQ(f.count('p'), posted) << "after " << s.fraction;
    }
    // A fraction of -1 is recorded as -100. It bypasses the comparison, so it appears twice in a
    // row.
    EXPECT_EQ(postedPercents(f), (std::vector<int>{1, 2, 50, -100, -100, 0, 100}));
    EXPECT_TRUE(f.contains('p', "at 0.505"));

    // A new stage resets the throttle: percent 0 is again swallowed, 1 posts.
    f.beginStage(0, "Stage 2");
    f.progress(0.001f, "x");
    f.progress(0.015f, "y");
    EXPECT_EQ(postedPercents(f).back(), 1);
    EXPECT_EQ(f.count('p'), posted + 1);
    EXPECT_EQ(f.count('b'), 2);
    EXPECT_TRUE(f.contains('b', "Stage 1"));
}

TEST(VoxFeedback, NonFiniteFractionsNeitherFloodNorOverflow)
{
    RecordingFeedback f;
    f.beginStage(0, "s");
    f.progress(std::nanf(""), "nan");  // a 0/0 fraction counts as 0
    f.progress(std::nanf(""), "nan");
    EXPECT_EQ(f.count('p'), 0);
    f.progress(INFINITY, "inf");
    f.progress(1e30f, "huge");
    // Both values are held to the same percent, so the second is swallowed as a repeat. Converting
    // them to int unchecked would be undefined.
    EXPECT_EQ(f.count('p'), 1);
}

TEST(VoxFeedback, BeginStageClearsCancel)
{
    RecordingFeedback f;
    f.beginStage(0, "one");
    EXPECT_FALSE(f.isCancelled());
    f.cancel();
    EXPECT_TRUE(f.isCancelled());
    f.beginStage(1, "two");
    EXPECT_FALSE(f.isCancelled());

    ConsoleFeedback console(nullptr);
    console.quiet = true;
    console.cancel();
    EXPECT_TRUE(console.isCancelled());
    console.beginStage(0, "next");
    EXPECT_FALSE(console.isCancelled());

    RecordingFeedback automatic;
    // Makes the recorder cancel itself at the second progress call, which lets a test stop a job
    // midway without a second thread.
    automatic.cancelAfterProgress = 2;
    automatic.beginStage(0, "s");
    automatic.progress(0.1f, "a");
    EXPECT_FALSE(automatic.isCancelled());
    automatic.progress(0.2f, "b");
    EXPECT_TRUE(automatic.isCancelled());
}

TEST(VoxFeedback, AskAnswersInTurn)
{
    RecordingFeedback f;
    f.answers.add(kAnswerNo);
    f.answers.add(kAnswerCancel);
    // The bare 2 and 3 pin the numeric values of the No and Cancel answers.
    EXPECT_EQ(f.ask(kAskYesNo, "Overwrite existing file?"), 2);
    EXPECT_EQ(f.ask(kAskYesNoCancel, "%s %d", "Again", 2), 3);
    EXPECT_EQ(f.ask(7, "Done"), kAnswerOk);  // answers used up: the default
    ASSERT_EQ(f.count('a'), 3);
    // For a question the event value is the kind of buttons asked for, not the answer.
    EXPECT_EQ(f.events[0].value, kAskYesNo);
    EXPECT_TRUE(f.contains('a', "Again 2"));
}

TEST(PrintMessage, FormatsIntoLogAndAcceptsNull)
{
    printMessage(nullptr, "nobody %d", 1);  // must not crash

    RecordingFeedback f;
    printMessage(&f, "%s has %i shapes", "scene.vox", 12);
    ASSERT_EQ(f.count('l'), 1);
    EXPECT_STREQ(f.events[0].text.c_str(), "scene.vox has 12 shapes");

    // Longer than the format buffer, so the text must be cut short and not overrun it.
    std::string longText(5000, 'w');
    printMessage(&f, "%s", longText.c_str());
    EXPECT_EQ(f.events[1].text.length(), 2047);  // the 2048-byte buffer, terminator included
}

TEST(ConsoleFeedback, WritesStagesProgressAndLogLines)
{
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    {
        ConsoleFeedback f(out, kAnswerYes);
        f.beginStage(0, "Loading %s", "a.vox");
        f.progress(0.004f, "swallowed");
        f.progress(0.25f, "Model %d/%d", 1, 4);
        printMessage(&f, "note");
        EXPECT_EQ(f.ask(kAskYesNo, "Continue?"), kAnswerYes);
        // From here on progress and log lines must leave no trace in the file. The first progress
        // call is missing from the output for another reason: 0.004 is still percent 0.
        f.quiet = true;
        f.progress(0.5f, "quiet");
        printMessage(&f, "quiet");
    }
    fflush(out);
    EXPECT_EQ(readAll(out), "[Loading a.vox]\n 25% Model 1/4\nnote\nContinue?\n");
    fclose(out);
}
