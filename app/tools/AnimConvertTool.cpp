/*
 * Describes a tool that converts animation files between XML and binary, for the window as well as
 * the command line. The description ties together the settings factory, the function that lists
 * the fields and the one action. Running that action hands all files to the converter at once,
 * then walks the steps it recorded and turns them into messages and a success flag.
 */
#include "app/tools/AnimConvertTool.h"

#include "character/AnimationFile.h"
#include "core/VoxFeedback.h"

static const FileFilter kAnimationSaveFilter = {"Animation xml(*.xml)|*.xml|Animation binary(*.bin)|*.bin||", nullptr};

static void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<AnimConvertSettings&>(settings);
    p.header("xml <-> bin");
    p.openFiles(s.files, {"xml", "bin"}, "Animation files",
                "Animation files to convert: .xml files become .bin files and .bin files .xml files")
        .cli("files")
        .asPositional();
    p.saveFile(s.singleOutput, kAnimationSaveFilter, "Single Output",
               "Output file (.xml or .bin) when exactly one file is converted; otherwise each file is written beside "
               "itself, never over an existing file")
        .cli("single-output");
}

// The window stays silent (no feedback for this short action); the command
// line names every file that was not converted and fails.
static bool runConvert(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    // The cast holds because the tool's description pairs this function with the factory for the
    // same settings type.
    auto& s = static_cast<AnimConvertSettings&>(settings);
    if (s.files.isEmpty())
    {
        // Without feedback the failure shows only in the return value.
        if (feedback)
            feedback->ask(kAskOk, "No animation files given");
        return false;
    }
    // Just a notice; the conversion below still runs, for example when three files come with an
    // output name.
    if (s.files.count() > 1 && !s.singleOutput.isEmpty())
        printMessage(feedback, "%i files: \"Single Output\" is not used, each file is written beside itself",
                     s.files.count());
    TArray<AnimationConvertStep> steps;
    convertAnimationFiles(s.files, s.singleOutput.c_str(), steps);
    // One failure is enough to make the result false, but the loop goes on so that the remaining
    // files are reported too.
    bool ok = true;
    for (const AnimationConvertStep& step : steps)
    {
        const char* in = step.input.c_str();
        const char* out = step.output.c_str();
        switch (step.outcome)
        {
        case kConvertWritten:
            printMessage(feedback, "%s -> %s", in, out);
            break;
        case kConvertSkippedExisting:
            // Reported without clearing the flag: an output left alone does not count as a
            // failure.
            printMessage(feedback, "%s: %s exists and is not replaced", in, out);
            break;
        case kConvertUnreadable:
            ok = false;
            if (feedback)
                feedback->ask(kAskOk, "%s: cannot read it (missing, damaged or not an animation file)", in);
            break;
        case kConvertUnwritable:
            ok = false;
            if (feedback)
                feedback->ask(kAskOk, "%s: cannot write it", out);
            break;
        case kConvertUnknownKind:
            // Either name can have the wrong ending. The input is named if its own kind is
            // unknown, otherwise the output, as with "walk.xml" and "walk.txt".
            ok = false;
            if (feedback)
                feedback->ask(kAskOk, "%s: animation files end in .xml or .bin",
                              animationFileKind(in) == kAnimationUnknown ? in : out);
            break;
        }
    }
    return ok;
}

namespace
{
ToolAction convertAction()
{
    ToolAction save = {"Save", "anim-convert", "convert animation files between binary (.bin) and XML (.xml)", nullptr,
                       &runConvert, false};
    // Matches the null checks in runConvert, which let the action run without feedback.
    save.quietInWindow = true;
    return save;
}
}  // namespace

const ToolDescription& animConvertTool()
{
    static const ToolDescription tool = {
        "Anim bin<->xml",
        "anim",
        &createSettings<AnimConvertSettings>,
        &describe,
        {convertAction()},
    };
    return tool;
}
