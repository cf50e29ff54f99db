/*
 * Binds tool parameters to property grid rows, so that editing a row writes straight into the
 * settings field the parameter points at. Each item creates its row on construction and stores
 * itself as the row's client data, which is how PropertyItemSet gets from a grid event back to the
 * item. An edit passes through onChanging(), where refusal() may veto it, then onChanged(), where
 * commit() stores it and, for most kinds, notifies the listener, the context and the parent in
 * turn. Code that changes a field itself calls refresh() to update the row and send the same
 * notifications.
 */
#include "app/gui/PropertyItems.h"

#include "app/gui/UserDialogs.h"
#include "core/VoxFeedback.h"

#include <wx/dc.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/props.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// A text row with a browse button whose dialog is the item's own, so that
// the open pickers can notify on an unchanged choice and the save pickers
// can refuse a name before it reaches the row.
class PickerProperty : public wxEditorDialogProperty
{
public:
    PickerProperty(const wxString& label, const wxString& name, WPropertyItemPicker* item)
        : wxEditorDialogProperty(label, name), item_(item)
    {
        // Gives the row a string variant from the start rather than a null one, so the string
        // reads in this class have a value to work on.
        SetValue(wxString());
    }

    // The base class leaves the plain text editor: without this the row
    // would have no browse button.
    const wxPGEditor* DoGetEditorClass() const override { return wxPGEditor_TextCtrlAndButton; }

    wxString ValueToString(wxVariant& value, int) const override { return value.GetString(); }

    // Returns false for unchanged text, which tells the grid that there is no edit to report.
    bool StringToValue(wxVariant& variant, const wxString& text, int) const override
    {
        if (variant.GetString() == text)
            return false;
        variant = text;
        return true;
    }

protected:
    // True hands the chosen text to the grid as an edit, so it takes the same refusal and commit
    // path as typed text. False leaves the row alone, either because the dialog was cancelled or
    // because browse() has already done the work.
    bool DisplayEditorDialog(wxPropertyGrid*, wxVariant& value) override
    {
        wxString chosen;
        if (!item_->browse(chosen))
            return false;
        value = chosen;
        return true;
    }

    WPropertyItemPicker* item_;
};

// Accepts exactly three integers from 0 to 255 and leaves colour untouched on failure.
bool parseColour(const wxString& text, wxColour& colour)
{
    int rgb[3];
    char tail;
    // The trailing %c catches leftovers: "10,20,30" converts 3 items and passes, "10,20,30x"
    // converts 4 and "10,20" only 2, so both fail.
    if (sscanf(text.utf8_str(), "%d,%d,%d%c", &rgb[0], &rgb[1], &rgb[2], &tail) != 3)
        return false;
    for (int c : rgb)
        if (c < 0 || c > 255)
            return false;
    colour.Set((unsigned char)rgb[0], (unsigned char)rgb[1], (unsigned char)rgb[2]);
    return true;
}

// The colour row draws its swatch in front of the "r,g,b" text.
class ColourPickerProperty : public PickerProperty
{
public:
    using PickerProperty::PickerProperty;

    wxSize OnMeasureImage(int) const override { return wxPG_DEFAULT_IMAGE_SIZE; }

    void OnCustomPaint(wxDC& dc, const wxRect& rect, wxPGPaintData&) override
    {
        // Black stays in place when the text does not parse, for instance while the row is still
        // empty.
        wxColour colour(0, 0, 0);
        parseColour(GetValue().GetString(), colour);
        dc.SetBrush(wxBrush(colour));
        dc.SetPen(*wxBLACK_PEN);
        dc.DrawRectangle(rect);
    }
};

// The grid drops trailing zeros; the row shows exactly its precision.
class FixedFloatProperty : public wxFloatProperty
{
public:
    FixedFloatProperty(const wxString& label, int precision) : wxFloatProperty(label), precision_(precision) {}

    wxString ValueToString(wxVariant& value, int argFlags) const override
    {
        // With precision 2 a double of 0.5 shows as "0.50". A variant of another type has no
        // double to format and is left to the base class.
        if (value.GetType() != "double")
            return wxFloatProperty::ValueToString(value, argFlags);
        return wxString::Format("%.*f", precision_, value.GetDouble());
    }

private:
    int precision_;
};

int64_t variantToInt(const wxVariant& value)
{
    if (value.GetType() == "longlong")
        return value.GetLongLong().GetValue();
    if (value.GetType() == "double")
        return (int64_t)std::llround(value.GetDouble());
    return value.GetLong();
}

wxString toWx(const char* text)
{
    return wxString::FromUTF8(text ? text : "");
}

// Valid only for parameters whose field points at a TString; the cast checks nothing.
const TString& fieldString(const ToolParam& param)
{
    return *static_cast<const TString*>(param.field);
}
}  // namespace

// ---- WPropertyItem

WPropertyItem::WPropertyItem(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : param_(param), parent_(parent), context_(context)
{
}

// The item's own listener hears first, then the context's stored hook, then the parent. For an
// axis of a vector the last step makes the vector item notify in turn, so one edit reaches the
// stored hook twice: once for the axis and once for the vector.
void WPropertyItem::notifyChanged()
{
    if (listener_)
        listener_(*this);
    if (context_.stored)
        context_.stored(*this);
    if (parent_)
        parent_->childChanged(this);
}

void WPropertyItem::refresh()
{
    showField();
    notifyChanged();
}

// An empty string means the value is accepted. Kinds that can reject input override this, and
// onChanging() shows the returned text to the user.
wxString WPropertyItem::refusal(const wxVariant&) const
{
    return wxString();
}

void WPropertyItem::setEnabled(bool enabled)
{
    context_.grid->EnableProperty(property_, enabled);
}

// Must run in the constructor before showField(), which needs property_. The grid takes ownership
// of the row passed in, so items do not delete it.
void WPropertyItem::attach(wxPGProperty* property)
{
    // Row names must be unique in a grid while labels are not ("Vox file"
    // is both input and output on one tab), so names come from the address.
    property->SetName(wxString::Format("p%p", (void*)property));
    // Without a parent, or with one that has no row, the row goes to the top level of the grid.
    wxPGProperty* above = parent_ ? parent_->gridProperty() : nullptr;
    property_ = above ? context_.grid->AppendIn(above, property) : context_.grid->Append(property);
    property_->SetClientData(this);
    if (param_.help && *param_.help)
        property_->SetHelpString(toWx(param_.help));
}

// Setting a value this way raises no change event, so showing a field does not lead back into
// commit().
void WPropertyItem::showValue(const wxVariant& value)
{
    // Through the grid so that an open editor shows the stored value too.
    context_.grid->SetPropertyValue(property_, value);
}

void WPropertyItem::message(const wxString& text) const
{
    context_.dialogs->messageBox(context_.owner, text, kAskOk);
}

// ---- kinds

WPropertyItemHeader::WPropertyItemHeader(const ToolParam& param, IPropertyItem* parent,
                                         const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxPropertyCategory(toWx(param.label)));
}

WPropertyItemBool::WPropertyItemBool(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxBoolProperty(toWx(param.label)));
    context_.grid->SetPropertyAttribute(property_, wxPG_BOOL_USE_CHECKBOX, true);
    showField();
}

void WPropertyItemBool::showField()
{
    showValue(wxVariant(*static_cast<bool*>(param_.field)));
}

void WPropertyItemBool::commit(const wxVariant& value)
{
    *static_cast<bool*>(param_.field) = value.GetBool();
    notifyChanged();
}

WPropertyItemInt::WPropertyItemInt(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxIntProperty(toWx(param.label)));
    showField();
}

void WPropertyItemInt::showField()
{
    showValue(wxVariant((long)*static_cast<int32_t*>(param_.field)));
}

void WPropertyItemInt::commit(const wxVariant& value)
{
    // The value is passed on as 64 bits, so a number too large for the field reaches storeInt()
    // uncut. Showing the field again afterwards replaces the typed number with what was really
    // stored.
    storeInt(param_, variantToInt(value));
    showField();
    notifyChanged();
}

WPropertyItemByte::WPropertyItemByte(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxIntProperty(toWx(param.label)));
    showField();
}

void WPropertyItemByte::showField()
{
    long stored = *static_cast<uint8_t*>(param_.field);
    long lo = (long)param_.minValue, hi = (long)param_.maxValue;
    // A scaled byte keeps 0 to 255 in the field but shows lo to hi. With a range of 0 to 100, a
    // stored 128 gives 128 * 100 / 255 = 50.2 and shows 50. An empty range is shown unscaled.
    if (param_.scale && hi > lo)
        stored = lo + (long)std::lround((double)stored * (double)(hi - lo) / 255.0);
    showValue(wxVariant(stored));
}

void WPropertyItemByte::commit(const wxVariant& value)
{
    storeByte(param_, variantToInt(value));
    // The row is read back from the byte, since many shown values may not survive the trip through
    // 256 steps or the limits unchanged.
    showField();
    notifyChanged();
}

WPropertyItemFloat::WPropertyItemFloat(const ToolParam& param, IPropertyItem* parent,
                                       const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new FixedFloatProperty(toWx(param.label), param.precision));
    showField();
}

void WPropertyItemFloat::showField()
{
    showValue(wxVariant((double)*static_cast<float*>(param_.field)));
}

void WPropertyItemFloat::commit(const wxVariant& value)
{
    // A whole number may arrive as an integer variant, which has to be converted before it is
    // stored as a float.
    storeFloat(param_, value.GetType() == "double" ? value.GetDouble() : (double)variantToInt(value));
    showField();
    notifyChanged();
}

// Shows a vector as a group with three float rows. The axis items belong to this item and are not
// listed in the PropertyItemSet, but their rows are ordinary grid rows whose edits find them
// through the client data.
WPropertyItemVec3::WPropertyItemVec3(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxPropertyCategory(toWx(param.label)));
    TVec3& v = *static_cast<TVec3*>(param.field);
    float* fields[3] = {&v.x, &v.y, &v.z};
    static const char* const names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i)
    {
        ToolParam& p = axisParams_[i];
        // Each axis starts as a copy of the vector's parameter, so it inherits help, limits and
        // precision; only kind, label, field and command line name are replaced.
        p = param;
        p.kind = ParamKind::Float;
        p.label = names[i];
        p.field = fields[i];
        p.cliName = nullptr;
        // Passing this as the parent puts the row under the group and sends axis edits to
        // childChanged(). The group's row must therefore be attached before the loop.
        axes_[i].reset(new WPropertyItemFloat(p, this, context));
    }
}

void WPropertyItemVec3::showField()
{
    for (auto& axis : axes_)
        axis->showField();
}

// The axis has already written its component into the shared vector, so nothing is left to store;
// the change is only passed on as one of the whole vector.
void WPropertyItemVec3::childChanged(IPropertyItem*)
{
    notifyChanged();
}

WPropertyItemString::WPropertyItemString(const ToolParam& param, IPropertyItem* parent,
                                         const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    attach(new wxStringProperty(toWx(param.label)));
    showField();
}

void WPropertyItemString::showField()
{
    showValue(wxVariant(toWx(fieldString(param_).c_str())));
}

void WPropertyItemString::commit(const wxVariant& value)
{
    // Paths and names are kept as UTF-8, which is what the file functions
    // below the window take.
    *static_cast<TString*>(param_.field) = TString(value.GetString().utf8_str());
    notifyChanged();
}

WPropertyItemInfo::WPropertyItemInfo(const ToolParam& param, IPropertyItem* parent, const PropertyContext& context)
    : WPropertyItemString(param, parent, context)
{
    // Only editing by the user is blocked: showField() and refresh() still update the text when
    // the field changes.
    context_.grid->SetPropertyReadOnly(property_, true);
}

WPropertyItemOptions::WPropertyItemOptions(const ToolParam& param, IPropertyItem* parent,
                                           const PropertyContext& context)
    : WPropertyItem(param, parent, context)
{
    wxArrayString labels;
    wxArrayInt values;
    for (size_t i = 0; i < param.options.size(); ++i)
    {
        labels.push_back(toWx(param.options[i]));
        // The enum value of each choice is its index in param.options; showField() and commit()
        // both rely on that.
        values.push_back((int)i);
    }
    attach(new wxEnumProperty(toWx(param.label), wxPG_LABEL, labels, values, 0));
    showField();
}

void WPropertyItemOptions::showField()
{
    long index = -1;
    // The field holds either the option's text or its int32 index. Text that matches no option
    // leaves index at -1.
    if (param_.optionsAsText)
    {
        const char* text = fieldString(param_).c_str();
        for (size_t i = 0; i < param_.options.size(); ++i)
            if (!strcmp(param_.options[i], text))
                index = (long)i;
    }
    else
        index = *static_cast<int32_t*>(param_.field);
    // An index outside the list shows as an unspecified row instead of selecting a wrong choice.
    if (index >= 0 && (size_t)index < param_.options.size())
        showValue(wxVariant(index));
    else
        property_->SetValueToUnspecified();
}

void WPropertyItemOptions::commit(const wxVariant& value)
{
    // An unspecified row gives a null variant, which becomes -1. With three options, indices 0 to
    // 2 pass their text to storeOption() and anything else passes an empty string.
    long index = value.IsNull() ? -1 : (long)variantToInt(value);
    storeOption(param_, index >= 0 && (size_t)index < param_.options.size() ? param_.options[(size_t)index] : "");
    notifyChanged();
}

// ---- pickers

wxString WPropertyItemPicker::fieldText() const
{
    return toWx(paramValueText(param_).c_str());
}

void WPropertyItemPicker::showField()
{
    showValue(wxVariant(fieldText()));
}

// Writes a TString, so pickers with another field type (the colour's bytes, the file list) must
// override this.
void WPropertyItemPicker::commit(const wxVariant& value)
{
    *static_cast<TString*>(param_.field) = TString(value.GetString().utf8_str());
    notifyChanged();
}

// Runs the browse dialog from code, without the row's button. ChangePropertyValue() raises the
// same events as a manual edit, so refusal() and commit() still apply. False does not prove that
// nothing happened: browse() may have notified or stored by itself.
bool WPropertyItemPicker::pick()
{
    wxString chosen;
    if (!browse(chosen))
        return false;
    return context_.grid->ChangePropertyValue(property_, wxVariant(chosen));
}

// Sorts a picked path into two cases: a new one goes back through chosen for the grid to commit,
// while the current one is notified here and false tells the caller that there is nothing to
// commit.
bool WPropertyItemPicker::offer(const wxString& path, wxString& chosen)
{
    if (path == fieldText())
    {
        // Choosing the same file again is how a person asks for a reload.
        notifyChanged();
        return false;
    }
    chosen = path;
    return true;
}

WPropertyItemColor::WPropertyItemColor(const ToolParam& param, IPropertyItem* parent,
                                       const PropertyContext& context)
    : WPropertyItemPicker(param, parent, context)
{
    attach(new ColourPickerProperty(toWx(param.label), wxPG_LABEL, this));
    showField();
}

wxString WPropertyItemColor::refusal(const wxVariant& pending) const
{
    wxColour colour;
    return parseColour(pending.GetString(), colour) ? wxString() : wxString("Invalid colour, use r,g,b");
}

void WPropertyItemColor::commit(const wxVariant& value)
{
    // refusal() has already vetoed malformed text from the grid. Showing the field again replaces
    // spellings such as "1, 2,3" with the field's own text.
    storeText(param_, value.GetString().utf8_str());
    showField();
    notifyChanged();
}

bool WPropertyItemColor::browse(wxString& chosen)
{
    const uint8_t* rgb = static_cast<const uint8_t*>(param_.field);
    wxColour colour;
    if (!context_.dialogs->pickColour(context_.owner, wxColour(rgb[0], rgb[1], rgb[2]), colour))
        return false;
    chosen = wxString::Format("%i,%i,%i", colour.Red(), colour.Green(), colour.Blue());
    // Picking the current colour counts as no change and, unlike offer(), does not notify.
    return chosen != fieldText();
}

WPropertyItemOpenFile::WPropertyItemOpenFile(const ToolParam& param, IPropertyItem* parent,
                                             const PropertyContext& context)
    : WPropertyItemPicker(param, parent, context)
{
    attach(new PickerProperty(toWx(param.label), wxPG_LABEL, this));
    showField();
}

bool WPropertyItemOpenFile::browse(wxString& chosen)
{
    FilePickRequest request;
    request.wildcard = toolkitWildcard(param_.filter ? param_.filter->filter : "");
    request.defaultExt = toWx(param_.filter ? param_.filter->extension : "");
    request.current = fieldText();
    request.mustExist = true;
    wxArrayString paths;
    // An accepted dialog without any path is treated like a cancelled one, since paths[0] is read
    // next.
    if (!context_.dialogs->pickFiles(context_.owner, request, paths) || paths.empty())
        return false;
    return offer(paths[0], chosen);
}

WPropertyItemSaveFile::WPropertyItemSaveFile(const ToolParam& param, IPropertyItem* parent,
                                             const PropertyContext& context)
    : WPropertyItemPicker(param, parent, context)
{
    attach(new PickerProperty(toWx(param.label), wxPG_LABEL, this));
    showField();
}

// Runs both for typed names, through onChanging(), and for names from the dialog. A parameter
// without a filter or extension accepts any name.
wxString WPropertyItemSaveFile::refusal(const wxVariant& pending) const
{
    wxString path = pending.GetString();
    // Clearing the row is allowed: it is how a person leaves the output out.
    if (path.empty() || !param_.filter || !param_.filter->extension)
        return wxString();
    return hasSaveExtension(path.utf8_str(), param_.filter->extension) ? wxString()
                                                                       : toWx(kInvalidExtensionMessage);
}

bool WPropertyItemSaveFile::browse(wxString& chosen)
{
    FilePickRequest request;
    request.wildcard = toolkitWildcard(param_.filter ? param_.filter->filter : "");
    request.defaultExt = toWx(param_.filter ? param_.filter->extension : "");
    request.current = fieldText();
    request.save = true;
    wxArrayString paths;
    if (!context_.dialogs->pickFiles(context_.owner, request, paths) || paths.empty())
        return false;
    wxString message = refusal(wxVariant(paths[0]));
    if (!message.empty())
    {
        // The local variable hides the method of the same name, hence the explicit this.
        this->message(message);
        return false;
    }
    chosen = paths[0];
    // The same rule as in offer(): choosing the current name again still notifies. The check comes
    // after refusal(), so a name with a wrong extension never gets that far.
    if (chosen == fieldText())
    {
        notifyChanged();
        return false;
    }
    return true;
}

WPropertyItemOpenFolder::WPropertyItemOpenFolder(const ToolParam& param, IPropertyItem* parent,
                                                 const PropertyContext& context)
    : WPropertyItemPicker(param, parent, context)
{
    attach(new PickerProperty(toWx(param.label), wxPG_LABEL, this));
    showField();
}

bool WPropertyItemOpenFolder::browse(wxString& chosen)
{
    wxString path;
    if (!context_.dialogs->pickFolder(context_.owner, fieldText(), path))
        return false;
    return offer(path, chosen);
}

WPropertyItemOpenFiles::WPropertyItemOpenFiles(const ToolParam& param, IPropertyItem* parent,
                                               const PropertyContext& context)
    : WPropertyItemPicker(param, parent, context)
{
    attach(new PickerProperty(toWx(param.label), wxPG_LABEL, this));
    showField();
}

// The field is a list of paths while the row shows only a summary text, so an edit of that text
// must not reach the base class, which would write a TString over the list.
void WPropertyItemOpenFiles::commit(const wxVariant&)
{
    // The count is not an editable value; put it back.
    showField();
}

bool WPropertyItemOpenFiles::browse(wxString&)
{
    FilePickRequest request;
    wxString patterns;
    // Extensions png and tga give "*.png;*.tga", which then serves both as the visible label and
    // as the pattern after the bar.
    for (const char* ext : param_.extensions)
        patterns += (patterns.empty() ? "*." : ";*.") + toWx(ext);
    request.wildcard = "Files(" + patterns + ")|" + patterns;
    request.multiple = true;
    request.mustExist = true;
    wxArrayString paths;
    if (!context_.dialogs->pickFiles(context_.owner, request, paths))
        return false;
    auto& list = *static_cast<TArray<TString>*>(param_.field);
    // A new choice replaces the old list rather than adding to it. A cancelled dialog has returned
    // above and leaves the list as it was.
    list.clear();
    for (const wxString& path : paths)
        list.add(TString(path.utf8_str()));
    // The row shows a count, which may not change with the list: store and
    // notify here instead of going through the grid's compare.
    refresh();
    return false;
}

// ---- the set

std::unique_ptr<WPropertyItem> createPropertyItem(const ToolParam& param, IPropertyItem* parent,
                                                  const PropertyContext& context)
{
    // The constructors add their rows to the grid, so the order of calls is the order of rows. A
    // new ParamKind needs a case here: without one the result is null, and PropertyItemSet::add()
    // dereferences it.
    WPropertyItem* item = nullptr;
    switch (param.kind)
    {
    case ParamKind::Header:
        item = new WPropertyItemHeader(param, parent, context);
        break;
    case ParamKind::Bool:
        item = new WPropertyItemBool(param, parent, context);
        break;
    case ParamKind::Int:
        item = new WPropertyItemInt(param, parent, context);
        break;
    case ParamKind::Byte:
        item = new WPropertyItemByte(param, parent, context);
        break;
    case ParamKind::Float:
        item = new WPropertyItemFloat(param, parent, context);
        break;
    case ParamKind::Vec3:
        item = new WPropertyItemVec3(param, parent, context);
        break;
    case ParamKind::String:
        item = new WPropertyItemString(param, parent, context);
        break;
    case ParamKind::Color:
        item = new WPropertyItemColor(param, parent, context);
        break;
    case ParamKind::Options:
        item = new WPropertyItemOptions(param, parent, context);
        break;
    case ParamKind::OpenFile:
        item = new WPropertyItemOpenFile(param, parent, context);
        break;
    case ParamKind::OpenFiles:
        item = new WPropertyItemOpenFiles(param, parent, context);
        break;
    case ParamKind::OpenFolder:
        item = new WPropertyItemOpenFolder(param, parent, context);
        break;
    case ParamKind::SaveFile:
        item = new WPropertyItemSaveFile(param, parent, context);
        break;
    case ParamKind::Info:
        item = new WPropertyItemInfo(param, parent, context);
        break;
    }
    return std::unique_ptr<WPropertyItem>(item);
}

PropertyItemSet::PropertyItemSet(const PropertyContext& context) : context_(context)
{
    // Events are taken from the grid itself unless the context names another source. The
    // destructor unbinds from that same object, so it has to outlive this set.
    if (!context_.eventSource)
        context_.eventSource = context_.grid;
    context_.eventSource->Bind(wxEVT_PG_CHANGING, &PropertyItemSet::onChanging, this);
    context_.eventSource->Bind(wxEVT_PG_CHANGED, &PropertyItemSet::onChanged, this);
}

PropertyItemSet::~PropertyItemSet()
{
    context_.eventSource->Unbind(wxEVT_PG_CHANGING, &PropertyItemSet::onChanging, this);
    context_.eventSource->Unbind(wxEVT_PG_CHANGED, &PropertyItemSet::onChanged, this);
}

void PropertyItemSet::build(const ToolParamList& params)
{
    // Runs parallel to params, so that p.parent can be used as an index into it.
    std::vector<WPropertyItem*> byIndex;
    for (int i = 0; i < params.count(); ++i)
    {
        const ToolParam& p = params[i];
        if (!p.inWindow)
        {
            // The null keeps later indices aligned. Rows whose parent is hidden in this way land
            // at the top level.
            byIndex.push_back(nullptr);
            continue;
        }
        // A parent must be listed before its children; an index of -1, or one that points forward,
        // gives a top-level row.
        IPropertyItem* parent = p.parent >= 0 && p.parent < i ? byIndex[(size_t)p.parent] : nullptr;
        byIndex.push_back(&add(p, parent));
        if (!p.enabled)
            byIndex.back()->setEnabled(false);
    }
}

WPropertyItem& PropertyItemSet::add(const ToolParam& param, IPropertyItem* parent)
{
    items_.push_back(createPropertyItem(param, parent, context_));
    // The reference outlives later growth of items_, because the vector holds pointers and the
    // items themselves do not move.
    return *items_.back();
}

void PropertyItemSet::clearChildren(WPropertyItem& header)
{
    // Items below the header at any depth; a group is listed before its rows.
    std::vector<const IPropertyItem*> gone = {&header};
    for (size_t i = 0; i < items_.size(); ++i)
        if (std::find(gone.begin(), gone.end(), items_[i]->parent()) != gone.end())
            gone.push_back(items_[i].get());
    // The header was only the seed of the search; it keeps its item and its row.
    gone.erase(gone.begin());
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const std::unique_ptr<WPropertyItem>& item) {
                                    return std::find(gone.begin(), gone.end(), item.get()) != gone.end();
                                }),
                 items_.end());
    // Rows that are not items (drawn rows of a tab) go too. Inside a grid
    // event the grid only deletes later, so the rows are listed first and
    // unlinked from their items now.
    wxPGProperty* group = header.gridProperty();
    std::vector<wxPGProperty*> rows;
    for (unsigned i = 0; i < group->GetChildCount(); ++i)
        rows.push_back(group->Item(i));
    for (wxPGProperty* row : rows)
    {
        // The item is already freed while the row may live on until the grid deletes it. With null
        // client data itemOf() finds nothing and a late event is ignored.
        row->SetClientData(nullptr);
        context_.grid->DeleteProperty(row);
    }
}

WPropertyItem* PropertyItemSet::findByField(const void* field) const
{
    // The address of the field identifies the parameter, and the first match wins. A vector is
    // found as a whole, since its axis items are not in items_.
    for (const auto& item : items_)
        if (item->param().field == field)
            return item.get();
    return nullptr;
}

WPropertyItem* PropertyItemSet::findByLabel(const char* group, const char* label) const
{
    for (const auto& item : items_)
    {
        // Labels may repeat within a tab, so the parent's label must match too. An item without a
        // parent has the title "", so an empty group name finds top-level rows.
        auto* header = dynamic_cast<WPropertyItem*>(item->parent());
        const char* title = header ? header->param().label : "";
        if (!strcmp(item->param().label, label) && !strcmp(title, group))
            return item.get();
    }
    return nullptr;
}

// Returns null for a null property and for rows that no item owns, so both event handlers skip
// those.
WPropertyItem* PropertyItemSet::itemOf(wxPGProperty* property)
{
    return property ? static_cast<WPropertyItem*>(property->GetClientData()) : nullptr;
}

bool PropertyItemSet::commitOpenEdit()
{
    // Cleared first so that an earlier refusal does not count against this edit; onChanging() sets
    // it again if the commit below is vetoed.
    refused_ = false;
    // The grid reports a vetoed edit as committed; the veto is what counts.
    return context_.grid->CommitChangesFromEditor() && !refused_;
}

void PropertyItemSet::onChanging(wxPropertyGridEvent& event)
{
    WPropertyItem* item = itemOf(event.GetProperty());
    if (!item)
        return;
    // The pending value comes from the event, because the property still holds the old one at this
    // point.
    wxString refusal = item->refusal(event.GetValue());
    if (refusal.empty())
        return;
    // Our own box instead of the grid's generic one; the row keeps its value.
    refused_ = true;
    event.Veto();
    // Turns off the grid's own reactions to a failed validation, leaving the message box below as
    // the only one.
    event.SetValidationFailureBehavior(0);
    context_.dialogs->messageBox(context_.owner, refusal, kAskOk);
}

void PropertyItemSet::onChanged(wxPropertyGridEvent& event)
{
    // By now the property holds the accepted value, so it is read from there and passed to the
    // item to store.
    if (WPropertyItem* item = itemOf(event.GetProperty()))
        item->commit(event.GetProperty()->GetValue());
}
