// One description per tool tab, shared by the desktop window and the command
// line, so that no label, range, help text or message is written twice.
//
// A tool is:
//   - a settings record (a class derived from ToolSettings whose member
//     initialisers are the defaults),
//   - a parameter list bound to the record's fields (describe()), in row
//     order, grouped by header rows,
//   - actions (buttons): a validation function that returns the message of
//     the first failed check, and a driver that runs on a copy of the record.
//
// Usage (one tool per file, listed in ToolRegistry.cpp):
//
//   struct MySettings : ToolSettings { TString input; int32_t level = 9; QX_TOOL_SETTINGS(MySettings) };
//   static void describe(ToolSettings& s, ToolParamList& p)
//   {
//       auto& m = static_cast<MySettings&>(s);
//       p.header("Options");
//       p.integer(m.level, "Level", "Help text", 1, 9).cli("level");
//   }
//   const ToolDescription& myTool()
//   {
//       static const ToolDescription tool = {"My tool", "mytool", &createSettings<MySettings>, &describe,
//                                            {{"Run", "run", "what it does", &validate, &drive}}};
//       return tool;
//   }
//
// Front ends create a record with createSettings(), build the list with
// describe() (the fields it binds stay valid as long as the record lives and
// until the next describe()), edit the fields through the store*() rules
// below, and run an action with runToolJob() (ToolJob.h). Nothing here
// depends on a window toolkit.
//
// Rows that depend on other rows (a material list that follows the chosen
// mesh, bone sub-groups that follow the chosen file): give the description a
// `changed` hook. Both front ends call it after storing a new value in a row;
// when it returns true they call describe() again on the same record and use
// the new rows (the window rebuilds its grid, keeping the selected row and
// the scroll position; the command line binds the options that follow to the
// new rows, so `--mesh a.fbx --material-2 ...` works). The hook may resize
// the record's containers: no field of the old list is used after it.
//
//   static bool changed(ToolSettings& s, const ToolParam& row)
//   {
//       auto& m = static_cast<MySettings&>(s);
//       if (row.field != &m.mesh)
//           return false;
//       m.materials = readMaterialNames(m.mesh);  // describe() binds one row per material
//       return true;
//   }
//   static const ToolDescription tool = {"My tool", "mytool", &createSettings<MySettings>, &describe,
//                                        {...actions...}, &changed};
//
// A tab whose page is more than its grid (rows filled from a file, drawn
// rows, a preview) names a ToolPageHook in its description (last member);
// the page's own file in app/gui fills the hook with QX_TOOL_PAGE(hook,
// PageClass) (ToolPage.h). The window uses the hook's page when it is
// filled, the generic page otherwise; the command line never reads it.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class VoxFeedback;
struct PreviewScene;
// Window classes, named only by the page hook's signature.
class CToolPage;
class IUserDialogs;
class wxWindow;
struct ToolDescription;

// Base of every tool's settings record. Records are copied into the job
// record when an action starts, so they hold values only (no pointers into
// window objects).
class ToolSettings
{
public:
    virtual ~ToolSettings() = default;
    virtual std::unique_ptr<ToolSettings> clone() const = 0;
};

// Puts clone() into a settings record.
#define QX_TOOL_SETTINGS(Type) \
    std::unique_ptr<ToolSettings> clone() const override { return std::unique_ptr<ToolSettings>(new Type(*this)); }

template <typename T>
std::unique_ptr<ToolSettings> createSettings()
{
    return std::unique_ptr<ToolSettings>(new T());
}

enum class ParamKind
{
    Header,      // group row; label is the group title; no field
    Bool,        // bool
    Int,         // int32_t, optional [min, max] with clamping
    Byte,        // uint8_t, [min, max] (0..255 by default), optional scaling
    Float,       // float, clamped to [min, max] when min < max; precision digits
    Vec3,        // TVec3, shown as a group with rows "X", "Y", "Z"
    String,      // TString
    Color,       // uint8_t[3] r, g, b; shown "%i,%i,%i"
    Options,     // int32_t index into options, or TString text (optionsAsText)
    OpenFile,    // TString path; filter/extension from FileFilter
    OpenFiles,   // TArray<TString>; extensions list
    OpenFolder,  // TString path
    SaveFile,    // TString path; filter/extension from FileFilter
    Info,        // TString, read-only row filled by the tool
};

// Filter text of a file picker, exactly as the dialogs use it, and the
// default extension (null when there is none).
struct FileFilter
{
    const char* filter;
    const char* extension;
};

extern const FileFilter kOpenVoxFilter;    // "VOX Files(*.vox)|*.vox||", "vox"
extern const FileFilter kOpenImageFilter;  // image files, no default extension
// The extensions of kOpenImageFilter, for lists of images (openFiles).
extern const std::vector<const char*> kImageExtensions;
extern const FileFilter kOpenXmlFilter;
extern const FileFilter kOpenFbxFilter;
extern const FileFilter kOpenMeshFilter;
extern const FileFilter kOpenObjFilter;
extern const FileFilter kSaveVoxFilter;
extern const FileFilter kSaveFbxFilter;
extern const FileFilter kSaveObjFilter;
extern const FileFilter kSaveXmlFilter;
extern const FileFilter kSettingsFilter;   // "Settings Files(*.xml)|*.xml||"

struct ToolParam
{
    ParamKind kind = ParamKind::Header;
    const char* label = "";
    const char* help = "";  // "" when the row has no help text
    // Index of the header row this row belongs to (-1: top level). Headers
    // may sit inside other headers.
    int parent = -1;
    // Bound field, typed by kind (see ParamKind); null only for headers.
    void* field = nullptr;

    // Command line: option name in kebab-case without dashes (null: the row
    // is not offered on the command line), or the positional input.
    const char* cliName = nullptr;
    bool positional = false;
    // False: shown but not editable in the window (a row that applies only
    // to another row's value).
    bool enabled = true;
    // False: offered on the command line only, never shown in the window
    // (a settings file to start from, where the tab has buttons instead).
    bool inWindow = true;

    // Int, Byte, Float limits. Int clamps when clamp is set (only to the
    // maximum with clampAbove, so that a value below reaches validation);
    // Float clamps when minValue < maxValue; Byte always limits.
    double minValue = 0;
    double maxValue = 0;
    bool clamp = false;
    bool clampAbove = false;
    bool scale = false;     // Byte: store (v - min) * 255 / (max - min)
    int precision = 2;      // Float: digits after the point
    bool optionsAsText = false;
    std::vector<const char*> options;     // Options texts
    std::vector<const char*> extensions;  // OpenFiles allowed extensions
    const FileFilter* filter = nullptr;   // OpenFile, SaveFile

    // Command line: the action (its cliName) whose command offers the row;
    // null: every action of the tool. Tools whose actions read different
    // rows (an export and a conversion side by side) name it per row.
    const char* action = nullptr;

    // Chained setters for the less common attributes.
    ToolParam& forAction(const char* cliAction)
    {
        action = cliAction;
        return *this;
    }
    ToolParam& cli(const char* name)
    {
        cliName = name;
        return *this;
    }
    ToolParam& asPositional()
    {
        positional = true;
        return *this;
    }
    ToolParam& commandLineOnly()
    {
        inWindow = false;
        return *this;
    }
    ToolParam& clampOnlyAbove()
    {
        clampAbove = true;
        return *this;
    }
};

// The rows of one tab. Each add returns the row so that cli() and
// asPositional() can be chained; the reference is valid until the next add
// (keep row indices, not references, across adds). Rows are appended to the group opened by
// the last header() (or the top level after endHeader()).
class ToolParamList
{
public:
    int header(const char* title);      // opens a group; returns its row index
    void endHeader();                   // closes the innermost open group
    ToolParam& boolean(bool& field, const char* label, const char* help);
    // clamp: values outside [min, max] are stored as the nearest limit.
    ToolParam& integer(int32_t& field, const char* label, const char* help, int min = 0, int max = 0,
                       bool clamp = false);
    ToolParam& byte(uint8_t& field, const char* label, const char* help, int min = 0, int max = 255,
                    bool scale = false);
    ToolParam& real(float& field, const char* label, const char* help, float min = 0, float max = 0,
                    int precision = 2);
    ToolParam& vec3(TVec3& field, const char* label, const char* help, float min = 0, float max = 0,
                    int precision = 2);
    ToolParam& text(TString& field, const char* label, const char* help);
    ToolParam& color(uint8_t (&rgb)[3], const char* label, const char* help);
    ToolParam& options(int32_t& index, const char* label, const char* help, std::initializer_list<const char*> texts);
    ToolParam& optionsText(TString& text, const char* label, const char* help,
                           std::initializer_list<const char*> texts);
    ToolParam& openFile(TString& path, const FileFilter& filter, const char* label, const char* help);
    ToolParam& openFiles(TArray<TString>& paths, const std::vector<const char*>& extensions, const char* label,
                         const char* help);
    ToolParam& openFolder(TString& path, const char* label, const char* help);
    ToolParam& saveFile(TString& path, const FileFilter& filter, const char* label, const char* help);
    ToolParam& info(TString& value, const char* label, const char* help);

    // Forgets every row, before describe() runs again.
    void clear();

    int count() const { return (int)rows_.size(); }
    // The row bound to a field, -1 when none is.
    int rowOf(const void* field) const;
    // The row with a command-line name, -1 when none has it.
    int rowOfCliName(const char* cliName) const;
    ToolParam& operator[](int i) { return rows_[(size_t)i]; }
    const ToolParam& operator[](int i) const { return rows_[(size_t)i]; }
    const ToolParam* begin() const { return rows_.data(); }
    const ToolParam* end() const { return rows_.data() + rows_.size(); }
    // The title of the innermost header above row i ("" at the top level).
    const char* groupOf(int i) const;

private:
    ToolParam& add(ParamKind kind, void* field, const char* label, const char* help);
    std::vector<ToolParam> rows_;
    std::vector<int> open_;
};

// Editing rules of the rows; the GUI's editors and the command line both
// store through these so that clamping and scaling happen in one place.
// Each writes the bound field and returns the value actually stored.
int32_t storeInt(const ToolParam& param, int64_t value);
// value in the row's own units (min..max); with scaling the stored byte is
// (value - min) * 255 / (max - min), clamped to 0..255.
uint8_t storeByte(const ToolParam& param, int64_t value);
float storeFloat(const ToolParam& param, double value);
// Options: the text's position in the list, -1 when it is not in it (for a
// text-bound row the text itself is stored).
int32_t storeOption(const ToolParam& param, const char* text);
// Parses text for any kind with a field (bool: "true"/"false"/"1"/"0"/"on"/
// "off"; colour: "r,g,b"; vec3: "x,y,z"; open files: one path). False when
// the text cannot be read; the field is then unchanged.
bool storeText(const ToolParam& param, const char* text);
// The row's value as displayed ("%i", "%.*f", "%i,%i,%i", "true"/"false",
// "%i items selected", the option text, the path).
TString paramValueText(const ToolParam& param);
// The rule of the save pickers: the path, ASCII lower-cased, must end with
// "." + extension. The caller shows "Invalid filename extension" on false.
bool hasSaveExtension(const char* path, const char* extension);
extern const char* const kInvalidExtensionMessage;

// What a driver hands back to the job frame: the summary figures of the
// tools that generate voxel scenes, zero otherwise.
struct ToolResult
{
    uint64_t totalVolume = 0;
    int32_t shapeCount = 0;
    // "Preview only" runs: the scene to show instead of a saved file. The
    // window opens the preview on it; the command line renders it to
    // previewPath.
    std::shared_ptr<PreviewScene> preview;
    TString previewPath;
};

// The first checks of a tool that reads one file and writes another, in the
// tabs' order: "No input-file provided" unless the input exists, then "No
// output-file provided" unless output is null or names a file.
const char* checkInputOutput(const TString& input, const TString* output);

struct ToolAction
{
    const char* label;    // button text
    const char* cliName;  // command-line subcommand
    const char* summary;  // one line for `quarrow --help`
    // Message of the first failed check in the tab's order, or null when the
    // values are fine. Must not touch the file system beyond existence tests.
    const char* (*validate)(const ToolSettings& settings);
    // The driver. Runs on the job's copy of the record; feedback may be null.
    // Reports its own failures through the feedback and returns false.
    bool (*run)(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback);
    // False for the short actions that run directly on the UI thread
    // without the progress dialog.
    bool worker = true;
    // Generating tools: whether to show the summary box after the job
    // (null: never). Reads the record, for the tabs with "Show results".
    bool (*showSummary)(const ToolSettings& settings) = nullptr;
    // Command-line names of the tab's rows that this action does not read;
    // its command does not offer them.
    std::vector<const char*> unusedParams = {};
    // Actions that find something the tab shows (a check's result rows):
    // copies it from the job's record back into the tab's record after the
    // run (null: the tab's record is never changed). Front ends describe the
    // rows again after such an action.
    void (*keepResult)(ToolSettings& tab, const ToolSettings& job) = nullptr;
    // Short actions whose tab says nothing about failures (Anim bin<->xml):
    // the window runs them without message boxes, while the command line
    // still prints every message.
    bool quietInWindow = false;
    // Buttons of the window only (a tab's reset, its settings import and
    // export): the command line offers no command for them.
    bool windowOnly = false;
};

// The window's page of a tool with a tab of its own; see the opening comment.
struct ToolPageHook
{
    CToolPage* (*create)(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs) = nullptr;
};

struct ToolDescription
{
    const char* title;  // tab title
    const char* name;   // command-line name of the tool
    std::unique_ptr<ToolSettings> (*create)();
    void (*describe)(ToolSettings& settings, ToolParamList& params);
    std::vector<ToolAction> actions;
    // Called after a new value was stored in a row of the current list;
    // true: the rows must be described again. Null: rows never change.
    bool (*changed)(ToolSettings& settings, const ToolParam& row) = nullptr;
    // The tab's own page (null: the generic page).
    ToolPageHook* page = nullptr;
};

// Every tool, in tab order (ToolRegistry.cpp).
const std::vector<const ToolDescription*>& toolRegistry();
const ToolDescription* findTool(const char* name);
// Descriptions of the commands that have no tab (render, resave): their
// actions are commands like those of the tabs.
const std::vector<const ToolDescription*>& commandTools();
// Finds an action by its command-line name over all tools and commands.
const ToolAction* findToolAction(const char* cliName, const ToolDescription** tool = nullptr);
