// The working tabs inside the main window: Compression from the rows to the
// written file, View/Info on a real file, and the validation boxes.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "app/gui/FeedbackDialog.h"
#include "app/gui/QuarrowAppDlg.h"
#include "app/gui/ViewInfoPage.h"
#include "app/tools/CompressionTool.h"
#include "app/tools/ViewInfoTool.h"
#include "vox/VoxDocument.h"
#include "vox/VoxInfo.h"
#include "vox/VoxReader.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <memory>

namespace
{
// Runs the whole main window on a config file in a temporary directory, with fake dialogs that
// record each box and hand out queued answers. Tests fetch a tab with page(), fill its settings
// through the rows or directly, press an action and then check the boxes and the written files.
class TabTest : public testing::Test
{
protected:
    void SetUp() override
    {
        config.reset(new wxFileConfig("Quarrow", "Hollowfen", wxString::FromUTF8(dir.file("q.ini")), wxString(),
                                      wxCONFIG_USE_LOCAL_FILE));
        window = new CQuarrowAppDlg(config.get(), &dialogs);
        window->Show();
        pumpEvents();
    }
    void TearDown() override
    {
        // Destroy() only schedules the deletion. Pumping events completes it here, while config
        // and dialogs, which the window was given as plain pointers, still exist.
        window->Destroy();
        pumpEvents();
    }
    CToolPage& page(const char* name)
    {
        CToolPage* p = window->toolPage(name);
        EXPECT_NE(p, nullptr);
        // The notebook selects by index, so the page's position is searched for first. Selecting
        // it puts the tab in front, as it would be for a person using it.
        for (size_t i = 0; i < window->notebook()->GetPageCount(); ++i)
            if (window->notebook()->GetPage(i) == p)
                window->notebook()->SetSelection(i);
        return *p;
    }
    // The action is an index into the tool's buttons. ProcessEvent() runs the handler before it
    // returns, and the tests rely on that by reading the output file straight after the press.
    void press(CToolPage& p, int action)
    {
        wxButton* b = p.button(action);
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(click);
    }
    // Queues the answer for a file dialog, so it has to be called before the pick() that opens the
    // dialog.
    static void pickFile(FakeDialogs& d, const std::string& path)
    {
        d.filePicks.push_back(onePath(wxString::FromUTF8(path)));
    }
    // Reads a file back from disk, independently of any tab, so that results are not judged by
    // what the window says about them.
    static VoxDocumentInfo inspectFile(const std::string& path)
    {
        VoxDocument document;
        VoxDocumentInfo info;
        EXPECT_TRUE(loadVox(document, path.c_str())) << path;
        inspectDocument(document, info);
        return info;
    }

    // Declared first so that it is destroyed last: config keeps its file in this directory and may
    // still write to it when it is destroyed.
    TempDir dir;
    std::unique_ptr<wxFileConfig> config;
    FakeDialogs dialogs;
    CQuarrowAppDlg* window = nullptr;
};

// Adds nothing to the fixture. TEST_F takes the suite name from the class, so each group of tests
// has its own.
class CompressionTab : public TabTest
{
};
class ViewInfoTab : public TabTest
{
};
class Validation : public TabTest
{
};
}  // namespace

TEST_F(CompressionTab, CompressAndDecompressThroughTheRows)
{
    const std::string input = dir.file("in.vox");
    ASSERT_TRUE(writeFileBytes(input, readFileBytes(QUARROW_EXAMPLES_DIR "/sample.vox")));
    CToolPage& tab = page("compression");
    auto& s = static_cast<CompressionSettings&>(tab.settings());
    PropertyItemSet& rows = tab.items();

    pickFile(dialogs, input);
    // The input comes through the picker and the output below as an edit of the row, so both ways
    // of entering a path feed the same job.
    ASSERT_TRUE(static_cast<WPropertyItemPicker*>(rows.findByField(&s.input))->pick());
    tab.grid()->ChangePropertyValue(rows.findByField(&s.output)->gridProperty(), wxString::FromUTF8(dir.file("c.vox")));
    tab.grid()->ChangePropertyValue(rows.findByField(&s.level)->gridProperty(), 12L);
    EXPECT_EQ(s.level, 9);
    EXPECT_EQ(rows.findByField(&s.level)->gridProperty()->GetValueAsString(), "9");

    int dialogsOpened = 0;
    // Called when a job opens its progress dialog. It stays set for the second job, which is why
    // the count is 2 at the end.
    tab.onJobDialog = [&](CFeedbackDialog& d) {
        ++dialogsOpened;
        EXPECT_TRUE(d.IsShown());
    };
    press(tab, 0);
    ASSERT_EQ(dialogsOpened, 1);
    // Lets a dialog that is only scheduled for deletion go away before the list of top-level
    // windows is searched.
    pumpEvents();
    for (wxWindow* top : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<CFeedbackDialog*>(top), nullptr) << "the progress dialog is still there";
    // The text after << is evaluated only when the check fails, and then there is at least one
    // box, so index 0 exists.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.texts()[0];
    VoxDocumentInfo before = inspectFile(input), compressed = inspectFile(dir.file("c.vox"));
    EXPECT_FALSE(before.compressed);
    EXPECT_TRUE(compressed.compressed);
    // Compression may change how the file is stored but not what it holds, so volume and shape
    // count have to match the input.
    EXPECT_EQ(compressed.totalVolume, before.totalVolume);
    EXPECT_EQ(compressed.shapeCount, before.shapeCount);

    // And back again, from the compressed file.
    pickFile(dialogs, dir.file("c.vox"));
    static_cast<WPropertyItemPicker*>(rows.findByField(&s.input))->pick();
    tab.grid()->ChangePropertyValue(rows.findByField(&s.output)->gridProperty(), wxString::FromUTF8(dir.file("d.vox")));
    press(tab, 1);
    EXPECT_EQ(dialogsOpened, 2);
    VoxDocumentInfo decompressed = inspectFile(dir.file("d.vox"));
    EXPECT_FALSE(decompressed.compressed);
    EXPECT_EQ(decompressed.totalVolume, before.totalVolume);
}

TEST_F(CompressionTab, OverwriteQuestionAnsweredNoLeavesTheFile)
{
    const std::string input = dir.file("in.vox");
    const std::vector<uint8_t> bytes = readFileBytes(QUARROW_EXAMPLES_DIR "/sample.vox");
    ASSERT_TRUE(writeFileBytes(input, bytes));
    CToolPage& tab = page("compression");
    auto& s = static_cast<CompressionSettings&>(tab.settings());
    s.input = input.c_str();
    // Input and output are the same file, so the output already exists and the question has to
    // come up. Carrying on after No would overwrite the source itself.
    s.output = input.c_str();
    dialogs.answers = {kAnswerNo};
    press(tab, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Overwrite existing file?");
    EXPECT_EQ(dialogs.boxes[0].kind, kAskYesNo);
    // A wxWidgets dialog belongs on the main thread, so a question raised by a job must not be
    // shown from a worker.
    EXPECT_TRUE(dialogs.boxes[0].onMainThread);
    EXPECT_EQ(readFileBytes(input), bytes);
}

TEST_F(Validation, RefusedEditStillOpenInTheRowStopsTheAction)
{
    CToolPage& tab = page("compression");
    auto& s = static_cast<CompressionSettings&>(tab.settings());
    s.input = QUARROW_EXAMPLES_DIR "/sample.vox";
    s.output = dir.file("out.vox").c_str();
    WPropertyItem& output = *tab.items().findByField(&s.output);
    // The path was written straight into the settings; this brings the row up to date before its
    // editor is opened.
    output.showField();
    tab.grid()->SelectProperty(output.gridProperty(), true);
    pumpEvents();
    auto* editor = dynamic_cast<wxTextCtrl*>(tab.grid()->GetEditorControl());
    ASSERT_NE(editor, nullptr);
    // SetValue() sends a text event, which ChangeValue() would not, and the grid learns of the
    // typing through that event.
    editor->SetValue("typed.txt");  // as typed: marks the row modified
    pumpEvents();
    bool started = false;
    tab.onJobDialog = [&](CFeedbackDialog&) { started = true; };
    // The typed text is still uncommitted here, so the press has to commit it first. The settings
    // still hold the valid out.vox, and an action that ignored the refusal would run with that old
    // path.
    press(tab, 0);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Invalid filename extension"});
    EXPECT_FALSE(started);
    EXPECT_STREQ(s.output.c_str(), dir.file("out.vox").c_str());
}

TEST_F(Validation, FirstFailedCheckIsShownAndNothingStarts)
{
    // The last case keeps a pointer into this string, so it must stay alive and unchanged while
    // the cases are used.
    const std::string existing = dir.file("in.vox");
    ASSERT_TRUE(writeFileBytes(existing, readFileBytes(QUARROW_EXAMPLES_DIR "/sample.vox")));
    struct Case
    {
        const char* tool;
        const char* input;
        const char* output;
        // Null marks a view-info case, which has no such setting. An empty string is a compression
        // case with the path left blank, so the two must not be confused.
        const char* path;
        const char* message;
    };
    // Each case should fail exactly one check. The last one needs a file that exists, since
    // view-info reports a missing file like an empty input and would never get to the output.
    const Case cases[] = {
        {"compression", "a.vox", "b.vox", "/tmp", "Pick either a file or path, not both"},
        {"compression", "", "b.vox", "", "No input specified"},
        {"compression", "a.vox", "", "", "No output specified"},
        {"view-info", "", "b.vox", nullptr, "No input-file provided"},
        {"view-info", "/no/such/file.vox", "b.vox", nullptr, "No input-file provided"},
        {"view-info", existing.c_str(), "", nullptr, "No output-file provided"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        CToolPage& tab = page(c.tool);
        bool started = false;
        // Set anew for every case, because it refers to the started flag of this pass of the loop.
        tab.onJobDialog = [&](CFeedbackDialog&) { started = true; };
        if (c.path)
        {
            auto& s = static_cast<CompressionSettings&>(tab.settings());
            s.input = c.input;
            s.output = c.output;
            s.path = c.path;
        }
        else
        {
            auto& s = static_cast<ViewInfoSettings&>(tab.settings());
            s.input = c.input;
            s.output = c.output;
        }
        dialogs.boxes.clear();
        press(tab, 0);
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(started);
    }
}

TEST_F(ViewInfoTab, ChoosingAFileFillsInfoLayersAndPalette)
{
    QX_REQUIRE_CORPUS();
    const std::string file = corpusPath("vox/dot_vox/axes.vox");
    auto& tab = static_cast<CViewInfoPage&>(page("view-info"));
    auto& s = static_cast<ViewInfoSettings&>(tab.settings());
    PropertyItemSet& rows = tab.items();

    pickFile(dialogs, file);
    ASSERT_TRUE(static_cast<WPropertyItemPicker*>(rows.findByField(&s.input))->pick());
    pumpEvents();
    // Takes the field by reference because rows are looked up by address; a copy would match no
    // row.
    auto shown = [&](const TString& field) {
        return rows.findByField(&field)->gridProperty()->GetValueAsString().utf8_string();
    };
    EXPECT_EQ(shown(s.numShapes), "10");
    EXPECT_EQ(shown(s.compressed), "False");
    EXPECT_EQ(shown(s.remapped), "False");
    EXPECT_EQ(shown(s.sceneSize), "x=260 y=287 z=199");
    EXPECT_EQ(shown(s.overlapping), "0");
    EXPECT_EQ(shown(s.volume), "608 768");  // box volumes of the 10 placements

    // One check box per layer.
    EXPECT_EQ(tab.info().layers.count(), 16);
    // This pointer is used again after two more files are chosen, so the row itself has to survive
    // a load, with only its children replaced.
    WPropertyItem* layers = rows.findByLabel("", "Layers");
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->gridProperty()->GetChildCount(), 16u);

    // Palette cells: entry 1 bottom left, entry 255 seventh of the top row,
    // the last cell black; read the file's palette independently.
    VoxDocument document;
    ASSERT_TRUE(loadVox(document, file.c_str()));
    VoxPalette palette;
    ASSERT_TRUE(document.readPalette(palette));
    // Row 0 is the top one and there are 32 rows of 8 cells. Entries count from the bottom left,
    // so a cell shows entry (31 - row) * 8 + i + 1: row 0, cell 0 gives 249, and row 0, cell 7
    // would be 256, past the last entry.
    auto cell = [&](int row, int i) { return tab.paletteCellShown(row, i); };
    ASSERT_NE(tab.paletteRow(31), nullptr);
    EXPECT_EQ(tab.paletteRow(32), nullptr);
    EXPECT_EQ(cell(31, 0), palette.colours[1]);
    EXPECT_EQ(cell(31, 7), palette.colours[8]);
    EXPECT_EQ(cell(0, 0), palette.colours[249]);
    EXPECT_EQ(cell(0, 6), palette.colours[255]);
    // The mask leaves out the top byte, so only the three colour bytes have to be zero.
    EXPECT_EQ(cell(0, 7) & 0xffffffu, 0u);
    EXPECT_EQ(tab.paletteRow(0)->GetLabel(), wxString::FromUTF8(tab.info().rowNames[0].c_str()));

    // A file that does not load leaves everything as it was.
    const std::string broken = dir.file("broken.vox");
    // The signature is right, but the file ends one byte into the four-byte version number, so
    // loading fails.
    ASSERT_TRUE(writeFileBytes(broken, {'V', 'O', 'X', ' ', 1}));
    pickFile(dialogs, broken);
    static_cast<WPropertyItemPicker*>(rows.findByField(&s.input))->pick();
    pumpEvents();
    EXPECT_EQ(shown(s.numShapes), "10");
    EXPECT_EQ(layers->gridProperty()->GetChildCount(), 16u);

    // Another file replaces the lists instead of adding to them.
    const std::string other = QUARROW_EXAMPLES_DIR "/sample.vox";
    // The expected numbers are read from the file itself, so the test does not depend on what the
    // sample contains.
    VoxDocumentInfo expected = inspectFile(other);
    pickFile(dialogs, other);
    static_cast<WPropertyItemPicker*>(rows.findByField(&s.input))->pick();
    pumpEvents();
    EXPECT_EQ(shown(s.numShapes), std::to_string(expected.shapeCount));
    EXPECT_EQ(layers->gridProperty()->GetChildCount(), (unsigned)expected.layers.count());
    EXPECT_NE(tab.paletteRow(31), nullptr);
    // Still 32 rows: a second load that appended its palette would have made a row 32.
    EXPECT_EQ(tab.paletteRow(32), nullptr);
}

TEST_F(ViewInfoTab, GenerateUniqueNamesRunsWithoutProgressDialog)
{
    auto& tab = static_cast<CViewInfoPage&>(page("view-info"));
    auto& s = static_cast<ViewInfoSettings&>(tab.settings());
    s.input = QUARROW_EXAMPLES_DIR "/sample.vox";
    s.output = dir.file("named.vox").c_str();
    bool dialogShown = false;
    // The flag has to stay false: this action does its work without opening the progress dialog
    // that compression shows.
    tab.onJobDialog = [&](CFeedbackDialog&) { dialogShown = true; };
    press(tab, 0);
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(inspectFile(dir.file("named.vox")).shapeCount, inspectFile(s.input.c_str()).shapeCount);
}
