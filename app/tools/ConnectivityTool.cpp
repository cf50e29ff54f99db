// The "Connectivity" tab, `quarrow connect` and `quarrow check-connectivity`:
// join the pieces of a .vox object into one, or list the files and shapes
// that fall apart.
#include "app/tools/ToolDescription.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "processing/ConnectFile.h"
#include "processing/VoxIsland.h"

namespace
{
// One row of the tab's "Result" group. The count is held as text rather than a number so that a
// file that failed to load can use the same row as one that was counted.
struct ResultRow
{
    TString name;
    TString count;  // "%i", or "failed to load"
};

struct ConnectivitySettings : ToolSettings
{
    TString input;
    TString output;
    bool individual = false;
    // Bound to the accuracy row as an option position. runProcess passes it through
    // VoxIsland::strideOf, so the order of the four option texts in describe() has to agree with
    // the values strideOf takes.
    int32_t accuracy = VoxIsland::kVeryHigh;
    // The "Result" group: filled by "Check".
    TArray<ResultRow> results;
    QX_TOOL_SETTINGS(ConnectivitySettings)
};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<ConnectivitySettings&>(settings);
    int group = p.header("Process or check vox-file");
    p[group].help = "Process all shapes in the file individually";
    p.openFile(s.input, kOpenVoxFilter, "Input vox-file", "Input vox-file").cli("input").asPositional();
    p.saveFile(s.output, kSaveVoxFilter, "Output vox-file", "Output vox-file").cli("output");
    p.endHeader();
    p.header("Options");
    p.boolean(s.individual, "Individual shapes",
              "Process or check individual shapes, otherwise on the combined shapes. Useful when your object is "
              "broken up in several shapes, like a tree with trunk and leaves in separate shapes but wan't to treat "
              "them as one")
        .cli("individual");
    p.options(s.accuracy, "Connectivity Accuracy",
              "Level of accuracy. 'VeryHigh' is slowest but best. 'High,Medium,Low' are faster but less accurate",
              {"VeryHigh", "High", "Medium", "Low"})
        .cli("accuracy");
    p.endHeader();
    p.header("Result");
    // One read-only row per checked entry, with the name as label and the count as value. Before
    // the first check the list is empty and the group is a bare header.
    for (ResultRow& r : s.results)
        p.info(r.count, r.name.c_str(), "Number of islands");
}

// Returns the message to show, or nullptr when the action may start. Input is tested first, so
// with both paths empty the user reads about the input.
const char* validateProcess(const ToolSettings& settings)
{
    auto& s = static_cast<const ConnectivitySettings&>(settings);
    if (s.input.isEmpty())
        return "No input specified";
    if (s.output.isEmpty())
        return "No output specified";
    return nullptr;
}

// A check writes no file, so an output path is not asked for. A path that does not exist still
// passes here; runCheck finds that out and returns false.
const char* validateCheck(const ToolSettings& settings)
{
    auto& s = static_cast<const ConnectivitySettings&>(settings);
    return s.input.isEmpty() ? "No input specified" : nullptr;
}

bool runProcess(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<ConnectivitySettings&>(settings);
    return connectFile(s.input.c_str(), s.output.c_str(), VoxIsland::strideOf(s.accuracy), s.individual, feedback);
}

bool runCheck(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<ConnectivitySettings&>(settings);
    TArray<ConnectivityResult> found;
    // Accepts a folder as well as a single file. The flag is kept for the return value: a missing
    // path that yields no entries would leave allLoaded true and otherwise pass as a successful
    // check.
    const bool valid = isFolder(s.input.c_str()) || fileExists(s.input.c_str());
    checkFiles(s.input.c_str(), s.individual, found, feedback);
    // The old rows go before the new ones are added, so a second check replaces the first result
    // instead of adding to it.
    s.results.clear();
    // A file that does not load was not checked: the rows say which, and the
    // check fails so that a script does not take it for a connected one.
    bool allLoaded = true;
    for (const ConnectivityResult& r : found)
    {
        ResultRow row;
        row.name = r.name;
        row.count = r.failed ? TString("failed to load") : TString::format("%i", r.islands);
        s.results.add(row);
        // Once one entry has failed this stays false, whatever follows. For entries with 3
        // islands, a failure, then 1 island, the rows read "3", "failed to load", "1" and the
        // check returns false.
        allLoaded = allLoaded && !r.failed;
    }
    // The number of islands plays no part in the result: a file in 5 pieces was checked
    // successfully. Without a feedback object there is nothing to ask about cancelling, so that
    // part counts as not cancelled.
    return valid && allLoaded && !(feedback && feedback->isCancelled());
}

// The tab shows what the check found.
void keepResults(ToolSettings& tab, const ToolSettings& job)
{
    // The tab and the job are separate settings objects, so the rows runCheck filled have to be
    // copied over. The paths and options of the tab stay as they are. Both arguments must really
    // be ConnectivitySettings, because static_cast does not verify it.
    static_cast<ConnectivitySettings&>(tab).results = static_cast<const ConnectivitySettings&>(job).results;
}
}  // namespace

const ToolDescription& connectivityTool()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid. The
    // Check entry alone carries keepResults, since runProcess fills no rows.
    static const ToolDescription tool = {
        "Connectivity",
        "connectivity",
        &createSettings<ConnectivitySettings>,
        &describe,
        {
            {"Process", "connect", "join the parts of a .vox object that touch only at edges or corners",
             &validateProcess, &runProcess},
            {"Check", "check-connectivity",
             "count the disconnected parts of a .vox file or of the .vox files in a folder", &validateCheck,
             &runCheck, true, nullptr, {}, &keepResults},
        },
    };
    return tool;
}
