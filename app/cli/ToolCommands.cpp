// quarrow <action>: one subcommand per action of every tool description.
#include "app/cli/ToolCommands.h"

#include "app/cli/CliCommand.h"
#include "core/TRandom.h"
#include "io/Image.h"
#include "render/PreviewScene.h"
#include "render/RenderView.h"
#include "render/VoxRenderer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

std::string paramHelpText(const ToolParam& p)
{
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
    bool ranged = (p.kind == ParamKind::Int && p.clamp) || p.kind == ParamKind::Byte ||
                  ((p.kind == ParamKind::Float || p.kind == ParamKind::Vec3) && p.minValue < p.maxValue);
    if (ranged)
    {
        if (p.kind == ParamKind::Int || p.kind == ParamKind::Byte)
            text += std::string(" [range: ") + TString::format("%i..%i", (int)p.minValue, (int)p.maxValue).c_str() + "]";
        else
            text += std::string(" [range: ") +
                    TString::format("%.*f..%.*f", p.precision, p.minValue, p.precision, p.maxValue).c_str() + "]";
    }
    if (p.filter && p.filter->extension)
        text += std::string(" [.") + p.filter->extension + "]";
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
    case ParamKind::Bool:
        return "BOOL";
    default:
        return "TEXT";
    }
}

ToolCommandLine::ToolCommandLine(CLI::App& app, ToolParamList& params, bool consoleOptions) : params_(params)
{
    bound_.reserve((size_t)params.count());
    for (int i = 0; i < params.count(); ++i)
    {
        const ToolParam& p = params[i];
        if (!p.cliName || p.kind == ParamKind::Header || p.kind == ParamKind::Info)
            continue;
        const char* group = params.groupOf(i);
        bound_.push_back(Bound{i, nullptr, std::string(), {}});
        Bound& b = bound_.back();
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
        y->excludes(n);
        seedOption_ = app.add_option("--seed", seed_,
                                     "Seed of every random draw (palette centres, snow, grass): the same seed and "
                                     "inputs give the same file [default: the clock]")
                          ->type_name("N")
                          ->group("Console");
    }
}

bool ToolCommandLine::storeParsedValues(const char* command)
{
    if (seedOption_ && seedOption_->count())
        setRandomRunSeed(seed_);
    for (Bound& b : bound_)
    {
        if (b.option->count() == 0)
            continue;
        const ToolParam& p = params_[b.row];
        if (b.flag)
        {
            // The last of --x / --no-x wins.
            *(bool*)p.field = b.flagValue;
            continue;
        }
        if (p.kind == ParamKind::OpenFiles)
        {
            for (const std::string& text : b.texts)
                storeText(p, text.c_str());
            continue;
        }
        if (!storeText(p, b.text.c_str()))
        {
            fprintf(stderr, "quarrow %s: invalid value '%s' for %s\n", command, b.text.c_str(),
                    b.option->get_name().c_str());
            return false;
        }
    }
    return true;
}

int parseErrorStatus(CLI::App& app, const CLI::ParseError& error)
{
    int status = app.exit(error);
    return status == 0 ? 0 : 2;
}

void ConsoleJobHost::messageBox(const char* text)
{
    feedback_.message(text);
}

void ConsoleJobHost::runJob(void (*startDriver)(void* context), void* context)
{
    startDriver(context);
    feedback_.waitForFinish();
}

void ConsoleJobHost::showSummary(const char* text)
{
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
}

namespace
{
std::atomic<TerminalFeedback*> g_interrupted{nullptr};

// "Preview only" on the command line: one frame of the preview window's
// default view, written as an RGB PNG.
bool writePreviewPng(const PreviewScene& scene, const char* path)
{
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
    if (TerminalFeedback* feedback = g_interrupted.load())
        feedback->cancel();
}

int runToolAction(int argc, char** argv)
{
    const ToolDescription* tool = nullptr;
    const ToolAction* action = findToolAction(argv[0], &tool);
    if (!action)
        return 2;
    std::unique_ptr<ToolSettings> settings = tool->create();
    ToolParamList params;
    tool->describe(*settings, params);

    CLI::App app(std::string(action->summary) + ".\nThe \"" + action->label + "\" action of the " + tool->title +
                     " tool.",
                 std::string("quarrow ") + action->cliName);
    app.footer("Exit status: 0 success, 1 the job failed, 2 usage error or invalid input.");
    ToolCommandLine line(app, params, true);
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return parseErrorStatus(app, e);
    }
    if (!line.storeParsedValues(action->cliName))
        return 2;

    TerminalFeedback feedback(line.quiet, line.yes ? kAnswerYes : line.no ? kAnswerNo : -1);
    ConsoleJobHost host(feedback);
    struct sigaction previous, handler;
    memset(&handler, 0, sizeof(handler));
    handler.sa_handler = &onInterrupt;
    handler.sa_flags = SA_RESETHAND;
    g_interrupted.store(&feedback);
    sigaction(SIGINT, &handler, &previous);
    ToolResult result;
    ToolJobStatus status = runToolJob(*action, *settings, host, &result);
    sigaction(SIGINT, &previous, nullptr);
    g_interrupted.store(nullptr);
    if (status == kJobSucceeded && result.preview)
    {
        if (!writePreviewPng(*result.preview, result.previewPath.c_str()))
        {
            feedback.message(TString::format("quarrow %s: could not write the preview '%s'", action->cliName,
                                             result.previewPath.c_str())
                                 .c_str());
            status = kJobFailed;
        }
        else
            feedback.message(TString::format("Preview written to '%s'", result.previewPath.c_str()).c_str());
    }
    if (status == kJobFailed)
        feedback.message(TString::format("quarrow %s: failed", action->cliName).c_str());
    return (int)status;
}

bool registerToolActions()
{
    for (const ToolDescription* tool : toolRegistry())
        for (const ToolAction& action : tool->actions)
            CliCommandRegistration{CliCommand{action.cliName, action.summary, &runToolAction}};
    return true;
}

const bool g_registered = registerToolActions();
}  // namespace
