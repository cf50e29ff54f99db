// The command line of a tool description (ToolCommands.h).
#include "app/cli/ToolCommands.h"

#include "core/TRandom.h"
#include "io/Image.h"
#include "render/PreviewScene.h"
#include "render/RenderView.h"
#include "render/VoxRenderer.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

// The file types a file row takes: every pattern of an open picker's
// filter ("Mesh Files(*.obj;*.fbx)|*.obj;*.fbx||" takes .obj and .fbx), the
// single extension a saved file must have.
static std::vector<std::string> acceptedExtensions(const ToolParam& p)
{
    // Extensions are returned without their dot. A row of another kind, or one with no filter,
    // gives an empty list.
    std::vector<std::string> out;
    if (p.kind == ParamKind::OpenFiles)
        out.assign(p.extensions.begin(), p.extensions.end());
    else if (p.kind == ParamKind::OpenFile && p.filter)
    {
        // The patterns lie between the first and the second bar. In the example above, the first
        // round starts at the bar and takes "obj", the next starts at the semicolon and takes
        // "fbx", and no further semicolon ends the loop. A filter without a second bar gives
        // nothing, because end is then null.
        const char* patterns = strchr(p.filter->filter, '|');
        const char* end = patterns ? strchr(patterns + 1, '|') : nullptr;
        for (const char* at = patterns; at && at < end; at = strchr(at + 1, ';'))
        {
            const char* dot = strchr(at, '.');
            if (!dot || dot > end)
                break;
            size_t length = strcspn(dot + 1, ";|");
            out.emplace_back(dot + 1, length);
        }
    }
    else if (p.filter && p.filter->extension)
        out.emplace_back(p.filter->extension);
    return out;
}

std::string paramHelpText(const ToolParam& p)
{
    // The label and the help text must not be null; an empty help text just drops the colon. The
    // default shown is whatever the row's field holds at the time of the call.
    std::string text = p.label;
    if (*p.help)
        text += std::string(": ") + p.help;
    TString value = paramValueText(p);
    if (p.kind == ParamKind::Options)
    {
        text += " [one of:";
        for (size_t i = 0; i < p.options.size(); ++i)
            text += std::string(i ? ", " : " ") + p.options[i];
        text += "]";
    }
    if (!value.isEmpty() && p.kind != ParamKind::OpenFiles)
        text += std::string(" [default: ") + value.c_str() + "]";
    // Float and Vec3 rows show a range only when the minimum is below the maximum, so equal limits
    // mean no range. An Int row needs one of its clamp switches, while a Byte row shows its range
    // regardless.
    bool ranged = (p.kind == ParamKind::Int && (p.clamp || p.clampAbove)) || p.kind == ParamKind::Byte ||
                  ((p.kind == ParamKind::Float || p.kind == ParamKind::Vec3) && p.minValue < p.maxValue);
    if (ranged)
    {
        if (p.kind == ParamKind::Int || p.kind == ParamKind::Byte)
            text += std::string(" [range: ") + TString::format("%i..%i", (int)p.minValue, (int)p.maxValue).c_str() + "]";
        else
            text += std::string(" [range: ") +
                    TString::format("%.*f..%.*f", p.precision, p.minValue, p.precision, p.maxValue).c_str() + "]";
    }
    std::vector<std::string> extensions = acceptedExtensions(p);
    // Two extensions give " [.obj, .fbx]": the first item opens the bracket, later ones add a
    // comma, and the last closes it. An empty list adds nothing.
    for (size_t i = 0; i < extensions.size(); ++i)
        text += (i ? ", ." : " [.") + extensions[i] + (i + 1 == extensions.size() ? "]" : "");
    return text;
}

static const char* typeName(ParamKind kind)
{
    switch (kind)
    {
    case ParamKind::Int:
    case ParamKind::Byte:
        return "INT";
    case ParamKind::Float:
        return "FLOAT";
    case ParamKind::Vec3:
        return "X,Y,Z";
    case ParamKind::Color:
        return "R,G,B";
    case ParamKind::OpenFile:
    case ParamKind::OpenFiles:
    case ParamKind::SaveFile:
        return "FILE";
    case ParamKind::OpenFolder:
        return "DIR";
    // Reached by a positional Bool row, which takes its value as text; a named one becomes a flag
    // and shows no type.
    case ParamKind::Bool:
        return "BOOL";
    default:
        return "TEXT";
    }
}

// Only references are kept, so the tool, the settings and the row list must outlive this object.
ToolCommandLine::ToolCommandLine(const ToolDescription& tool, ToolSettings& settings, ToolParamList& params)
    : tool_(tool), settings_(settings), params_(params)
{
}

// parse refuses -y together with -n, so the order of the tests matters only to a caller that sets
// both fields itself.
int ToolCommandLine::fixedAnswer() const
{
    return yes ? kAnswerYes : no ? kAnswerNo : -1;
}

// Turns the rows into options of one App and records in bound which option belongs to which row
// name. It runs once per pass of parse with a fresh App and an empty list; the values stay in the
// entries until store moves them to the fields.
void ToolCommandLine::bindRows(CLI::App& app, std::vector<Bound>& bound)
{
    // The options keep pointers into the entries.
    bound.reserve((size_t)params_.count());
    for (int i = 0; i < params_.count(); ++i)
    {
        const ToolParam& p = params_[i];
        if (!p.cliName || p.kind == ParamKind::Header || p.kind == ParamKind::Info)
            continue;
        // Compares by text, and an empty offered list lets every row through.
        if (!offered.empty() && std::find(offered.begin(), offered.end(), p.cliName) == offered.end())
            continue;
        // A row without an action belongs to all of them; a row with one is dropped only when this
        // command names a different action.
        if (p.action && action && strcmp(p.action, action) != 0)
            continue;
        const char* group = params_.groupOf(i);
        bound.push_back(Bound{p.cliName, nullptr, std::string(), {}});
        Bound& b = bound.back();
        std::string help = paramHelpText(p);
        CLI::Option* option;
        if (p.positional)
        {
            // Positionals are listed apart from the groups; name the group.
            if (*group)
                help = std::string("(") + group + ") " + help;
            // A file list takes every remaining path.
            if (p.kind == ParamKind::OpenFiles)
                option = app.add_option(p.cliName, b.texts, help);
            else
                option = app.add_option(p.cliName, b.text, help);
        }
        else if (p.kind == ParamKind::OpenFiles)
            option = app.add_option(std::string("--") + p.cliName, b.texts, help);
        else if (p.kind == ParamKind::Bool)
        {
            b.flag = true;
            b.flagValue = *(const bool*)p.field;
            std::string names = std::string("--") + p.cliName;
            // A switch that is on by default needs a way to turn it off.
            if (b.flagValue)
                names += std::string(",!--no-") + p.cliName;
            option = app.add_flag(names, b.flagValue, help);
        }
        else
        {
            std::string names = std::string("--") + p.cliName;
            // The single output file is -o wherever a tool has one.
            if (!strcmp(p.cliName, "output"))
                names = "-o," + names;
            option = app.add_option(names, b.text, help);
        }
        // CLI11 hides an option whose group name is empty, so rows outside a group are put under
        // "Options".
        option->group(*group ? group : "Options");
        if (!b.flag)
            option->type_name(typeName(p.kind));
        b.option = option;
    }
    if (consoleOptions)
    {
        app.add_flag("-q,--quiet", quiet, "Print no progress")->group("Console");
        CLI::Option* y = app.add_flag("-y,--yes", yes, "Answer Yes to every question")->group("Console");
        CLI::Option* n =
            app.add_flag("-n,--no", no, "Answer No to every question (the default without a terminal)")->group("Console");
        // Giving both is a parse error and ends with status 2.
        y->excludes(n);
        // The pointer belongs to the App of the current pass and is replaced in the next one.
        // Without the console options it stays null, which store checks for.
        seedOption_ = app.add_option("--seed", seed,
                                     "Seed of every random draw (palette centres, snow, grass): the same seed and "
                                     "inputs give the same file [default: the clock]")
                          ->type_name("N")
                          ->group("Console");
    }
}

// Finds the first row with this name that fits the command's action. For two rows called "size",
// one for action "a" and one for "b", a command with action "b" gets the second; with no action
// set, the first one wins.
int ToolCommandLine::rowOf(const char* cliName) const
{
    // the row of this command's action when several share the name
    for (int i = 0; i < params_.count(); ++i)
    {
        const ToolParam& p = params_[i];
        if (p.cliName && !strcmp(p.cliName, cliName) && (!p.action || !action || !strcmp(p.action, action)))
            return i;
    }
    return -1;
}

// Moves the parsed values into the settings in row order, describing the rows again whenever the
// changed hook asks for it. It stops at the first value that has no row or cannot be read; values
// stored before that stay stored.
bool ToolCommandLine::store(std::vector<Bound>& bound, const char* command)
{
    // Tests whether the option was given, not its value, so --seed 0 counts as a seed.
    if (seedOption_ && seedOption_->count())
        setRandomRunSeed(seed);
    for (Bound& b : bound)
    {
        // An option that was not given leaves its field alone, which keeps the default.
        if (b.option->count() == 0)
            continue;
        // By name: an earlier value may have described the rows again.
        int row = rowOf(b.cliName);
        if (row < 0)
        {
            fprintf(stderr, "quarrow %s: %s does not apply to the values given before it\n", command,
                    b.option->get_name().c_str());
            return false;
        }
        const ToolParam& p = params_[row];
        // Kept to see whether storing alters the value. Later passes store the same values again,
        // and an unchanged text does not call the hook.
        TString before = paramValueText(p);
        if (b.flag)
            // The last of --x / --no-x wins.
            *(bool*)p.field = b.flagValue;
        else if (p.kind == ParamKind::OpenFiles)
        {
            // Probing passes store the line again: the list starts afresh.
            static_cast<TArray<TString>*>(p.field)->clear();
            for (const std::string& text : b.texts)
                storeText(p, text.c_str());
        }
        else if (!storeText(p, b.text.c_str()))
        {
            fprintf(stderr, "quarrow %s: invalid value '%s' for %s\n", command, b.text.c_str(),
                    b.option->get_name().c_str());
            return false;
        }
        if (tool_.changed && strcmp(paramValueText(p).c_str(), before.c_str()) && tool_.changed(settings_, p))
        {
            // p refers into the list being cleared, so it must not be used from here on. The next
            // value finds its row by name in the new list.
            params_.clear();
            tool_.describe(settings_, params_);
        }
    }
    return true;
}

// The names are copied as strings, so the result can still be compared by text after the list has
// been cleared and described again. Order counts in that comparison.
static std::vector<std::string> cliNames(const ToolParamList& params)
{
    std::vector<std::string> names;
    for (const ToolParam& p : params)
        if (p.cliName)
            names.push_back(p.cliName);
    return names;
}

int ToolCommandLine::parse(int argc, char** argv, const char* command)
{
    // A tool whose rows follow its values is read in probing passes that
    // store what they can (unknown options are those of rows to come) until
    // the rows settle, then once more in full with every check.
    const int kProbes = 4;
    // Passes 0 to 3 are probes and pass 4 is the full one, which returns in every case. A tool
    // without a changed hook starts at 4 and is parsed once. Setting pass to kProbes - 1 before
    // the loop's increment jumps straight to the full pass.
    for (int pass = tool_.changed ? 0 : kProbes;; ++pass)
    {
        bool probe = pass < kProbes;
        CLI::App app;
        if (setup)
            setup(app);
        std::vector<Bound> bound;
        bindRows(app, bound);
        if (probe)
        {
            // A probe must not fail over rows it does not know yet. Unknown arguments are
            // tolerated, --help is removed so that it is answered only in the full pass with the
            // settled rows, and options that setup made required may be missing.
            app.allow_extras();
            app.set_help_flag();
            for (CLI::Option* option : app.get_options())
                option->required(false);
        }
        try
        {
            app.parse(argc, argv);
        }
        catch (const CLI::ParseError& e)
        {
            if (!probe)
                return parseErrorStatus(app, e);
            // The error is not reported from a probe; the full pass parses the same line and
            // reports it.
            pass = kProbes - 1;
            continue;
        }
        // Taken before store, which may replace the rows. Say --mode brings in a row "depth": the
        // first probe sees the names change, the second binds --depth and sees them stay, and the
        // full pass follows.
        std::vector<std::string> before = cliNames(params_);
        if (!store(bound, command))
        {
            if (!probe)
                return 2;
            pass = kProbes - 1;
            continue;
        }
        if (!probe)
            return -1;
        if (cliNames(params_) == before)
            pass = kProbes - 1;
    }
}

// CLI11 prints the help or the error message in exit and returns its own code. That code is 0 for
// help; its various error codes are all folded into 2.
int parseErrorStatus(CLI::App& app, const CLI::ParseError& error)
{
    int status = app.exit(error);
    return status == 0 ? 0 : 2;
}

void ConsoleJobHost::messageBox(const char* text)
{
    feedback_.message(text);
}

// startDriver may return while the job still runs, so the wait is what makes this call last until
// the job is over. It ends only once finish() is called on the feedback; a driver that never leads
// there would block the command for good.
void ConsoleJobHost::runJob(void (*startDriver)(void* context), void* context)
{
    startDriver(context);
    feedback_.waitForFinish();
}

void ConsoleJobHost::showSummary(const char* text)
{
    fprintf(stdout, "%s\n", text);
    // Flushed so that the summary comes out ahead of later messages on stderr when both go to the
    // same place.
    fflush(stdout);
}

namespace
{
// The feedback of the running job, or null when there is none. It is atomic because the signal
// handler can read it at any moment.
std::atomic<TerminalFeedback*> g_interrupted{nullptr};

// "Preview only" on the command line: one frame of the preview window's
// default view, written as an RGB PNG.
bool writePreviewPng(const PreviewScene& scene, const char* path)
{
    // Rows are packed without padding: 1024 pixels of 3 bytes make a stride of 3072, and 768 rows
    // make 2,359,296 bytes. A scene that the renderer cannot set up returns false just like a
    // failed write, so the caller reports both with the same message.
    const int width = 1024, height = 768;
    VoxRenderer renderer;
    if (!renderer.setup(scene))
        return false;
    RenderViewCamera view;
    RaytraceInfo info = frameRaytraceInfo(defaultRenderSettings(scene.origin), view, false);
    std::vector<uint8_t> pixels((size_t)width * height * 3);
    VoxRenderer::RenderTarget target;
    target.width = width;
    target.height = height;
    target.rowStride = width * 3;
    target.pixels = pixels.data();
    renderer.render(target, info, nullptr);
    return savePngFile(path, width, height, pixels.data(), false);
}

// Ctrl-C asks the job to stop where it polls for cancel; a second Ctrl-C
// ends the process (SA_RESETHAND).
extern "C" void onInterrupt(int)
{
    // A signal handler may do very little, so this one only loads the pointer and sets the atomic
    // cancel flag. The job notices the flag at its next poll.
    if (TerminalFeedback* feedback = g_interrupted.load())
        feedback->cancel();
}
}  // namespace

// What an action found for the tab (its Info rows), as "label: value"
// lines on stdout: the output of a check.
static void printResultRows(const ToolAction& action, ToolSettings& settings)
{
    const ToolDescription* tool = nullptr;
    if (!findToolAction(action.cliName, &tool))
        return;
    // The rows are described afresh because the caller's list dates from before the job. The field
    // of an Info row is read as a TString.
    ToolParamList rows;
    tool->describe(settings, rows);
    for (const ToolParam& p : rows)
        if (p.kind == ParamKind::Info)
            fprintf(stdout, "%s: %s\n", p.label, static_cast<const TString*>(p.field)->c_str());
    fflush(stdout);
}

// Runs the job between installing and restoring the Ctrl-C handler, then writes the preview,
// reports a failure and prints the result rows. The values of ToolJobStatus serve directly as exit
// statuses.
int runConsoleAction(const ToolAction& action, ToolSettings& settings, const ToolCommandLine& line)
{
    TerminalFeedback feedback(line.quiet, line.fixedAnswer());
    ConsoleJobHost host(feedback);
    struct sigaction previous, handler;
    memset(&handler, 0, sizeof(handler));
    handler.sa_handler = &onInterrupt;
    handler.sa_flags = SA_RESETHAND;
    // Set before the handler is installed, so that an early Ctrl-C finds the feedback. The way
    // back is the reverse: the previous handler returns first, then the pointer is cleared, before
    // feedback goes out of scope.
    g_interrupted.store(&feedback);
    sigaction(SIGINT, &handler, &previous);
    ToolResult result;
    ToolJobStatus status = runToolJob(action, settings, host, &result);
    sigaction(SIGINT, &previous, nullptr);
    g_interrupted.store(nullptr);
    // A preview without a path is the window's alone.
    if (status == kJobSucceeded && result.preview && !result.previewPath.isEmpty())
    {
        if (!writePreviewPng(*result.preview, result.previewPath.c_str()))
        {
            feedback.message(TString::format("quarrow %s: could not write the preview '%s'", action.cliName,
                                             result.previewPath.c_str())
                                 .c_str());
            // A job that succeeded still counts as failed when its preview cannot be written, so
            // the user sees this message, then the general one below, and gets the failure status.
            status = kJobFailed;
        }
        else
            feedback.message(TString::format("Preview written to '%s'", result.previewPath.c_str()).c_str());
    }
    if (status == kJobFailed)
        feedback.message(TString::format("quarrow %s: failed", action.cliName).c_str());
    // Does not depend on the status, so the rows are printed after a failed job too.
    if (action.keepResult)
        printResultRows(action, settings);
    return (int)status;
}
