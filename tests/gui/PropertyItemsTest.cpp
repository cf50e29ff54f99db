// Rows bound to a record: what an edit stores, what the row then shows, and
// which changes are refused.
#include "GuiTestSupport.h"

#include "app/gui/PropertyItems.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/propgrid/propgrid.h>

#include <memory>

namespace
{
// One field per kind of row. Rows are bound to these fields and looked up by their addresses, so
// the record has to stay in place for as long as the rows exist.
struct AllKinds
{
    bool flag = false;
    int32_t level = 5;
    uint8_t scaled = 0;
    uint8_t plain = 0;
    float ratio = 0.5f;
    float free = 0;
    TVec3 offset;
    TString name;
    uint8_t rgb[3] = {1, 2, 3};
    int32_t choice = 0;
    TString choiceText = "b";
    TString input;
    TString output;
    TString folder;
    TArray<TString> images;
};

// Builds one row per field of r in a real property grid, with fake dialogs behind the pickers. A
// test finds a row by its field's address, changes it through the grid or the picker, then
// compares the field with what the row shows.
class PropertyItems : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "items", wxDefaultPosition, wxSize(500, 600));
        grid = new wxPropertyGrid(frame, wxID_ANY, wxDefaultPosition, wxSize(480, 580));
        p.header("Group");
        p.boolean(r.flag, "Flag", "a flag");
        p.integer(r.level, "Level", "1 to 9", 1, 9, true);
        // The row counts 0 to 100 while the field holds 0 to 255, unlike Plain below, whose range
        // only clamps.
        p.byte(r.scaled, "Scaled", "0..100 as a byte", 0, 100, true);
        p.byte(r.plain, "Plain", "", 10, 20);
        p.real(r.ratio, "Ratio", "", 0, 1, 3);
        p.real(r.free, "Free", "");
        p.vec3(r.offset, "Offset", "");
        p.text(r.name, "Name", "");
        p.color(r.rgb, "Colour", "");
        p.options(r.choice, "Choice", "", {"a", "b", "c"});
        p.optionsText(r.choiceText, "Choice text", "", {"a", "b", "c"});
        p.endHeader();
        p.header("Files");
        p.openFile(r.input, kOpenVoxFilter, "Input", "");
        p.saveFile(r.output, kSaveVoxFilter, "Output", "");
        p.openFolder(r.folder, "Folder", "");
        p.openFiles(r.images, {"png", "tga"}, "Images", "");
        PropertyContext context;
        context.grid = grid;
        context.dialogs = &dialogs;
        context.owner = frame;
        // The context needs the grid, the dialogs and the owner window filled in first, and
        // build() needs the finished list in p.
        items.reset(new PropertyItemSet(context));
        items->build(p);
        frame->Show();
        pumpEvents();
    }
    void TearDown() override
    {
        // The items go first, while the grid they were built on still exists. Destroy() only
        // schedules the frame's deletion, which pumpEvents() then lets happen; the grid goes with
        // it as its child.
        items.reset();
        frame->Destroy();
        pumpEvents();
    }
    // The field must have a row: the lookup gives null for an unbound one, and the result is
    // dereferenced here.
    WPropertyItem& item(const void* field) { return *items->findByField(field); }
    // An edit as the grid commits it: validation, then the change event.
    bool edit(const void* field, const wxVariant& value)
    {
        return grid->ChangePropertyValue(item(field).gridProperty(), value);
    }
    wxString shown(const void* field) { return item(field).gridProperty()->GetValueAsString(); }

    AllKinds r;
    ToolParamList p;
    FakeDialogs dialogs;
    wxFrame* frame = nullptr;
    wxPropertyGrid* grid = nullptr;
    std::unique_ptr<PropertyItemSet> items;
};
}  // namespace

TEST_F(PropertyItems, EditsAreStoredUnderEachKindsRule)
{
    // Nothing has been edited yet, so these are the record's initial values as build() put them
    // into the rows.
    EXPECT_EQ(shown(&r.level), "5");
    EXPECT_EQ(shown(&r.choiceText), "b");
    EXPECT_EQ(shown(&r.rgb), "1,2,3");

    EXPECT_TRUE(edit(&r.flag, wxVariant(true)));
    EXPECT_TRUE(r.flag);

    // Clamped values are written back to the row as well as the field.
    edit(&r.level, wxVariant(12L));
    EXPECT_EQ(r.level, 9);
    EXPECT_EQ(shown(&r.level), "9");
    edit(&r.level, wxVariant(-3L));
    EXPECT_EQ(r.level, 1);

    edit(&r.scaled, wxVariant(50L));
    EXPECT_EQ(r.scaled, 127);  // 50 * 255 / 100
    // The way back is not exact: 127 * 100 / 255 is 49.8, so cutting off the fraction would show
    // 49 instead of the 50 that was entered.
    EXPECT_EQ(shown(&r.scaled), "50");
    edit(&r.scaled, wxVariant(400L));
    // 400 is clamped to 100 before scaling, and 100 * 255 / 100 gives 255.
    EXPECT_EQ(r.scaled, 255);
    EXPECT_EQ(shown(&r.scaled), "100");
    edit(&r.plain, wxVariant(3L));
    EXPECT_EQ(r.plain, 10);

    edit(&r.ratio, wxVariant(0.123456));
    // The three decimals given for this row limit only its text; the field keeps the digits that
    // are not shown.
    EXPECT_FLOAT_EQ(r.ratio, 0.123456f);
    EXPECT_EQ(shown(&r.ratio), "0.123");
    edit(&r.ratio, wxVariant(7.0));
    EXPECT_FLOAT_EQ(r.ratio, 1.0f);
    // No range (min == max): anything goes.
    edit(&r.free, wxVariant(-1234.5));
    EXPECT_FLOAT_EQ(r.free, -1234.5f);

    edit(&r.name, wxVariant(wxString::FromUTF8("Grün")));
    EXPECT_STREQ(r.name.c_str(), "Grün");

    edit(&r.rgb, wxVariant("10,20,30"));
    EXPECT_EQ(r.rgb[0], 10);
    EXPECT_EQ(r.rgb[2], 30);
    // Two numbers are not a colour. The edit is refused as a whole, so green keeps the 20 from the
    // edit before.
    EXPECT_FALSE(edit(&r.rgb, wxVariant("10,20")));
    EXPECT_EQ(r.rgb[1], 20);

    // Both choice rows take the index of the option as their value, but this one stores the index
    // and the next one stores the option's text.
    edit(&r.choice, wxVariant(2L));
    EXPECT_EQ(r.choice, 2);
    edit(&r.choiceText, wxVariant(0L));
    EXPECT_STREQ(r.choiceText.c_str(), "a");
}

TEST_F(PropertyItems, ChangesTravelUpToTheGroup)
{
    auto& vec = static_cast<WPropertyItemVec3&>(item(&r.offset));
    int vectorChanges = 0;
    vec.setListener([&](WPropertyItem&) { ++vectorChanges; });
    // Axis 1 is y. The edit goes to the child row, and the listener on the vector row must hear of
    // it exactly once.
    grid->ChangePropertyValue(vec.axis(1).gridProperty(), wxVariant(2.5));
    EXPECT_FLOAT_EQ(r.offset.y, 2.5f);
    EXPECT_EQ(vectorChanges, 1);

    // refresh() shows what code put into the field, and notifies.
    r.offset.z = 4;
    vec.refresh();
    EXPECT_EQ(vec.axis(2).gridProperty()->GetValueAsString(), "4.00");
    EXPECT_EQ(vectorChanges, 2);
}

// Each path goes in twice, typed and chosen in the dialog, and both ways must agree. Case does not
// matter, and the last extension decides: c.vox.txt counts as txt.
TEST_F(PropertyItems, SavePickersRefuseOtherExtensions)
{
    struct Case
    {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {{"/tmp/a.vox", true}, {"/tmp/B.VOX", true}, {"/tmp/c.vox.txt", false},
                          {"/tmp/noext", false}, {"/tmp/d.vo", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Typed into the row.
        r.output = "/tmp/before.vox";
        // The field was set behind the row's back, so the row is brought in line before the edit;
        // otherwise it would still hold the path of an earlier step.
        item(&r.output).showField();
        dialogs.boxes.clear();
        EXPECT_EQ(edit(&r.output, wxVariant(c.path)), c.accepted);
        EXPECT_STREQ(r.output.c_str(), c.accepted ? c.path : "/tmp/before.vox");
        EXPECT_EQ(dialogs.texts(), c.accepted ? std::vector<std::string>{}
                                              : std::vector<std::string>{"Invalid filename extension"});
        // Chosen in the save dialog.
        r.output = "/tmp/before.vox";
        item(&r.output).showField();
        dialogs.boxes.clear();
        dialogs.filePicks.push_back(onePath(c.path));
        static_cast<WPropertyItemPicker&>(item(&r.output)).pick();
        EXPECT_STREQ(r.output.c_str(), c.accepted ? c.path : "/tmp/before.vox");
        EXPECT_EQ(dialogs.boxes.size(), c.accepted ? 0u : 1u);
    }
    const FilePickRequest& request = dialogs.fileRequests.back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.wildcard, "VOX Files(*.vox)|*.vox");
    EXPECT_EQ(request.defaultExt, "vox");
}

TEST_F(PropertyItems, PickingTheSameFileAgainStillNotifies)
{
    auto& input = static_cast<WPropertyItemPicker&>(item(&r.input));
    int changes = 0;
    input.setListener([&](WPropertyItem&) { ++changes; });
    for (int i = 0; i < 2; ++i)
        dialogs.filePicks.push_back(onePath("/tmp/in.vox"));
    EXPECT_TRUE(input.pick());
    // The return value tells whether the stored path changed, while the listener is called either
    // way, so choosing a file again can trigger another load.
    EXPECT_FALSE(input.pick());  // nothing new to store
    EXPECT_STREQ(r.input.c_str(), "/tmp/in.vox");
    EXPECT_EQ(changes, 2);
    // A cancelled dialog is no change.
    EXPECT_FALSE(input.pick());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(dialogs.fileRequests[0].wildcard, "VOX Files(*.vox)|*.vox");
    EXPECT_TRUE(dialogs.fileRequests[0].mustExist);

    dialogs.folderPicks.push_back("/tmp/folder");
    static_cast<WPropertyItemPicker&>(item(&r.folder)).pick();
    EXPECT_STREQ(r.folder.c_str(), "/tmp/folder");
}

TEST_F(PropertyItems, MultiFilePickerStoresTheListAndShowsItsCount)
{
    auto& images = static_cast<WPropertyItemPicker&>(item(&r.images));
    wxArrayString two;
    two.push_back("/tmp/a.png");
    two.push_back("/tmp/b.tga");
    dialogs.filePicks.push_back(two);
    images.pick();
    ASSERT_EQ(r.images.count(), 2);
    EXPECT_STREQ(r.images[1].c_str(), "/tmp/b.tga");
    EXPECT_EQ(shown(&r.images), "2 items selected");
    EXPECT_TRUE(dialogs.fileRequests.back().multiple);
    // The extension list becomes one filter entry, with the same patterns in its label and in its
    // match part.
    EXPECT_EQ(dialogs.fileRequests.back().wildcard, "Files(*.png;*.tga)|*.png;*.tga");
}

TEST_F(PropertyItems, BrowseButtonOfTheRowRunsThePicker)
{
    // The way a person does it: select the row, press its "..." button.
    int changes = 0;
    item(&r.input).setListener([&](WPropertyItem&) { ++changes; });
    // The grid creates the editor controls only for the selected row, so there is no button to
    // find before this.
    grid->SelectProperty(item(&r.input).gridProperty(), true);
    pumpEvents();
    wxWindow* button = grid->GetEditorControlSecondary();
    ASSERT_NE(button, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        dialogs.filePicks.push_back(onePath("/tmp/pressed.vox"));
        wxCommandEvent press(wxEVT_BUTTON, button->GetId());
        // Carries the button as its source, as a real click does, so that handlers can tell which
        // control was pressed.
        press.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(press);
        pumpEvents();
    }
    EXPECT_STREQ(r.input.c_str(), "/tmp/pressed.vox");
    EXPECT_EQ(shown(&r.input), "/tmp/pressed.vox");
    EXPECT_EQ(changes, 2);
}
